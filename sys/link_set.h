#ifndef _SYS_LINK_SET_H_
#define _SYS_LINK_SET_H_

// A link set is an array of pointers that the linker assembles from every
// object that adds to it: each entry lives in section "link_set_<set>" and
// the set is walked from the section's start to its stop symbol.

#define __link_set_make_entry(set, sym) \
	static void const *const __link_set_##set##_sym_##sym \
	    __section("link_set_" #set) __used __attribute__((__retain__)) = (const void *)&(sym)

#define __link_set_add_data(set, sym)	__link_set_make_entry(set, sym)
#define __link_set_add_rodata(set, sym)	__link_set_make_entry(set, sym)
#define __link_set_add_text(set, sym)	__link_set_make_entry(set, sym)
#define __link_set_add_bss(set, sym)	__link_set_make_entry(set, sym)

#define __link_set_decl(set, ptype) \
	extern "C" ptype *const __start_link_set_##set[] __attribute__((__weak__)); \
	extern "C" ptype *const __stop_link_set_##set[] __attribute__((__weak__))

#define __link_set_start(set)	(__start_link_set_##set)
#define __link_set_end(set)	(__stop_link_set_##set)
#define __link_set_count(set)	((size_t)(__link_set_end(set) - __link_set_start(set)))

#define __link_set_foreach(pvar, set) \
	for (pvar = __link_set_start(set); pvar < __link_set_end(set); pvar++)

#endif
