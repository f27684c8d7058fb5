// The board identity of a test kernel without a configuration: the
// DE2120's, weak, so a test that links a configuration's generated
// identity gets that one.

#include "kern/init_main.h"
#include "kern/init_sysctl_base.h"

__attribute__((weak)) extern const char machine[] = "brimos";
__attribute__((weak)) extern const char machine_arch[] = "arm";
__attribute__((weak)) extern const char kernel_ident[] = "DE2120";
__attribute__((weak)) extern const char version[] = "Zorvex " ZORVEX_RELEASE " (DE2120)\n";
