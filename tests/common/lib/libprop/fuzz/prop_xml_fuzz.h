// The kernel side of the XML reader's fuzz target, called by the host's
// fuzzer entry points.
#ifndef _TESTS_COMMON_LIB_LIBPROP_FUZZ_PROP_XML_FUZZ_H_
#define _TESTS_COMMON_LIB_LIBPROP_FUZZ_PROP_XML_FUZZ_H_

#include "sys/types.h"

// Kernel memory and the property pools, once per process.
void	prop_xml_fuzz_init(void);
// One input, NUL-terminated; panics on a fault.
void	prop_xml_fuzz_one(const char *);

#endif
