// The caller token this build accepts, as data the code loads rather than an immediate in
// it: an immediate's encoding changes with its value (0 or a small value gives other
// instructions), while these four bytes in a section of their own stay at one place
// whatever the value. So builds that differ only in their token differ only here, and
// `quorlinde dll` makes a DLL for any token by setting these bytes in a copy. Defined apart
// from LoadStrings, so that no compiler folds the value into its code.
#include "library/load_strings.h"


namespace quorlinde {

const DWORD AcceptedCallerToken = QUORLINDE_CALLER_TOKEN;

}  // namespace quorlinde
