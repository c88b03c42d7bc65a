#pragma once

#include "platform/Platform.h"

namespace horalis::platform {

// From here on Tr() (core/Translation.h) gives the texts in the language the
// environment asks for (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), from the
// product's catalogue "horalis". Only the messages change: the process keeps
// the "C" locale for everything else (numbers, and the system's own error
// texts that go into logs). Call once at the start of main, before any
// thread; where the OS or the build has no catalogues, Tr stays as it is.
inline void StartTranslation() {
    Platform().StartTranslation();
}

} // namespace horalis::platform
