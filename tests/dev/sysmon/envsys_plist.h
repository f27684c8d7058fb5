// The request a sensor test hands to the plistlib peer through
// hw_test_hook("envsys_plist_check"): the XML text the kernel copied out
// and a JSON text of what it must hold. The peer returns 0 when plistlib
// reads the text and every expectation holds.
#ifndef _TESTS_DEV_SYSMON_ENVSYS_PLIST_H_
#define _TESTS_DEV_SYSMON_ENVSYS_PLIST_H_

struct envsys_plist_req {
	const char *epr_xml;
	const char *epr_expect;
};

#endif
