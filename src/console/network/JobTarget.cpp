/*
 * Holds the out-of-line virtual destructor for the abstract job target.
 */
#include "console/network/JobTarget.h"

namespace horalis {

TJobTarget::~TJobTarget() = default;

} // namespace horalis
