// Requests a kernel-world test hands to the plistlib peer through
// hw_test_hook; pointers are kernel addresses, which the host shares.
#ifndef _TESTS_COMMON_LIB_LIBPROP_PLIST_PEER_H_
#define _TESTS_COMMON_LIB_LIBPROP_PLIST_PEER_H_

#include <stdint.h>

// "prop_peer_gen" (count): plistlib writes count random trees; returns count.
// "prop_peer_get" (struct prop_peer_text *): copies plistlib's text of
//	tree pp_index into pp_buf (pp_cap bytes, NUL-terminated); returns its
//	length, or -1.
// "prop_peer_put" (struct prop_peer_text *): records our text for tree
//	pp_index; returns 0.
// "prop_peer_verify" (count): plistlib reads each of our texts and compares
//	it with the tree it came from, and xmllint checks it; returns the number
//	of failures.
struct prop_peer_text {
	int32_t pp_index;
	uint32_t pp_cap;
	char *pp_buf;
};

#endif
