// Runs a call that must panic, as the pmap and bus tests need: the board's
// reboot at the end of the panic comes back here instead of resetting.
#ifndef _TESTS_ARCH_ARM_PANIC_CATCH_H_
#define _TESTS_ARCH_ARM_PANIC_CATCH_H_

// The panic message of fn(arg) (kept until the next call), or null when
// it returned. Each call starts with no panic under way and ends with
// none, so that later assertions still fire.
const char *panic_catch(void (*fn)(void *), void *arg);

#endif
