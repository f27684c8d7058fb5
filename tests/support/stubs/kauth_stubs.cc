// The credential reader for a test that links the debugger without the
// authorisation framework: every process reads as user 0.
// Strong, and linked only by the tests that say they lack the framework.

#include "sys/types.h"
#include "sys/kauth.h"

uid_t
kauth_cred_getuid(kauth_cred_t)
{
	return 0;
}
