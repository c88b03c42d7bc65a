#pragma once

namespace horalis::platform {

// The one answer to "does this process still run?" for the Linux platform.
// False for a process that is gone, and for a zombie: an ended child of ours
// is collected here (waitpid is the only sure answer for a child; the proc
// file can show a zombie a moment before it can be collected, and a child
// taken for gone then would stay a zombie), and a zombie of another parent
// counts as ended (PID 1 collects its orphans only now and then).
bool ProcessAlive(long pid);

} // namespace horalis::platform
