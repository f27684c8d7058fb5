// The filter's adjustable variables as named tunables: the built-in table,
// the run-time list other code adds to, and the three tunable commands.

#include "dist/ipf/netinet/ip_fil.h"
#include "dist/ipf/netinet/ip_fil_ctl.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"

extern int fr_control_forwarding;

// Lifetimes of the tables built later, in filter ticks; they are tunables
// already, so a control program sees the whole list.
int fr_tcpidletimeout = 864000, fr_tcpclosewait = 480, fr_tcplastack = 60,
    fr_tcptimeout = 480, fr_tcpclosed = 60, fr_tcphalfclosed = 14400, fr_tcptimewait = 480,
    fr_udptimeout = 240, fr_udpacktimeout = 24, fr_icmptimeout = 120, fr_icmpacktimeout = 12,
    fr_iptimeout = 120;
// fr_state_maxbucket starts at 0, below its table minimum of 1, so a program can read that 0 but
// can't set it. The same goes for fr_nat_maxbucket.
int fr_statemax = 4013, fr_statesize = 5737, fr_state_maxbucket = 0,
    fr_state_maxbucket_reset = 1, ipstate_logging = 1;
int ipf_nattable_sz = 2047, ipf_nattable_max = 30000, ipf_natrules_sz = 127,
    ipf_rdrrules_sz = 127, ipf_hostmap_sz = 2047, fr_nat_maxbucket = 0,
    fr_nat_maxbucket_reset = 1, nat_logging = 1, fr_defnatage = 1200, fr_defnatipage = 120,
    fr_defnaticmpage = 6, fr_nat_doflush = 0, ipf_proxy_debug = 0;
int ipfr_size = 257, fr_ipfrttl = 120;
int ipl_suppress = 1, ipl_logmax = 7, ipl_logall = 0, ipl_logsize = 8192;

// The largest signed 32-bit value. The variables are ints written through an unsigned pointer, so
// a higher limit would let them turn negative.
constexpr uint32_t BIG = 0x7fffffff;

// Each row gives the variable's address, its name, the lowest and highest value a set accepts, its
// size in bytes and its flags. IPFIOC_TUNENEXT lists the rows in this order. tn_next stays null,
// as only run-time entries are linked.
fr_tunable ipf_tuneables[] = {
	{&fr_flags, "fr_flags", 0, 0xffffffff, 4, 0, nullptr},
	{&fr_active, "fr_active", 0, 0, 4, 1, nullptr},
	{&fr_control_forwarding, "fr_control_forwarding", 0, 1, 4, 0, nullptr},
	{&fr_update_ipid, "fr_update_ipid", 0, 1, 4, 0, nullptr},
	{&fr_chksrc, "fr_chksrc", 0, 1, 4, 0, nullptr},
	// Compared with an 8-bit TTL and a 16-bit next-hop MTU.
	{&fr_minttl, "fr_minttl", 0, 255, 4, 0, nullptr},
	{&fr_icmpminfragmtu, "fr_icmpminfragmtu", 0, 65535, 4, 0, nullptr},
	{&fr_pass, "fr_pass", 0, 0xffffffff, 4, 0, nullptr},
	{&fr_tcpidletimeout, "fr_tcpidletimeout", 1, BIG, 4, 2, nullptr},
	{&fr_tcpclosewait, "fr_tcpclosewait", 1, BIG, 4, 2, nullptr},
	{&fr_tcplastack, "fr_tcplastack", 1, BIG, 4, 2, nullptr},
	{&fr_tcptimeout, "fr_tcptimeout", 1, BIG, 4, 2, nullptr},
	{&fr_tcpclosed, "fr_tcpclosed", 1, BIG, 4, 2, nullptr},
	{&fr_tcphalfclosed, "fr_tcphalfclosed", 1, BIG, 4, 2, nullptr},
	{&fr_tcptimewait, "fr_tcptimewait", 1, BIG, 4, 2, nullptr},
	{&fr_udptimeout, "fr_udptimeout", 1, BIG, 4, 2, nullptr},
	{&fr_udpacktimeout, "fr_udpacktimeout", 1, BIG, 4, 2, nullptr},
	{&fr_icmptimeout, "fr_icmptimeout", 1, BIG, 4, 2, nullptr},
	{&fr_icmpacktimeout, "fr_icmpacktimeout", 1, BIG, 4, 2, nullptr},
	{&fr_iptimeout, "fr_iptimeout", 1, BIG, 4, 2, nullptr},
	{&fr_statemax, "fr_statemax", 1, BIG, 4, 0, nullptr},
	{&fr_statesize, "fr_statesize", 1, BIG, 4, 2, nullptr},
	{&fr_state_lock, "fr_state_lock", 0, 1, 4, 1, nullptr},
	{&fr_state_maxbucket, "fr_state_maxbucket", 1, BIG, 4, 2, nullptr},
	{&fr_state_maxbucket_reset, "fr_state_maxbucket_reset", 0, 1, 4, 2, nullptr},
	{&ipstate_logging, "ipstate_logging", 0, 1, 4, 0, nullptr},
	{&fr_nat_lock, "fr_nat_lock", 0, 1, 4, 1, nullptr},
	{&ipf_nattable_sz, "ipf_nattable_sz", 1, BIG, 4, 2, nullptr},
	{&ipf_nattable_max, "ipf_nattable_max", 1, BIG, 4, 0, nullptr},
	{&ipf_natrules_sz, "ipf_natrules_sz", 1, BIG, 4, 2, nullptr},
	{&ipf_rdrrules_sz, "ipf_rdrrules_sz", 1, BIG, 4, 2, nullptr},
	{&ipf_hostmap_sz, "ipf_hostmap_sz", 1, BIG, 4, 2, nullptr},
	{&fr_nat_maxbucket, "fr_nat_maxbucket", 1, BIG, 4, 0, nullptr},
	{&fr_nat_maxbucket_reset, "fr_nat_maxbucket_reset", 0, 1, 4, 2, nullptr},
	{&nat_logging, "nat_logging", 0, 1, 4, 0, nullptr},
	{&fr_defnatage, "fr_defnatage", 1, BIG, 4, 2, nullptr},
	{&fr_defnatipage, "fr_defnatipage", 1, BIG, 4, 2, nullptr},
	{&fr_defnaticmpage, "fr_defnaticmpage", 1, BIG, 4, 2, nullptr},
	{&fr_nat_doflush, "fr_nat_doflush", 0, 1, 4, 0, nullptr},
	{&ipf_proxy_debug, "ipf_proxy_debug", 0, 10, 4, 0, nullptr},
	{&ipfr_size, "ipfr_size", 1, BIG, 4, 2, nullptr},
	{&fr_ipfrttl, "fr_ipfrttl", 1, BIG, 4, 2, nullptr},
	{&ipl_suppress, "ipl_suppress", 0, 1, 4, 0, nullptr},
	{&ipl_logmax, "ipl_logmax", 0, BIG, 4, 2, nullptr},
	{&ipl_logall, "ipl_logall", 0, 1, 4, 0, nullptr},
	{&ipl_logsize, "ipl_logsize", 0, 524288, 4, 0, nullptr},
	{nullptr, nullptr, 0, 0, 0, 0, nullptr},
};

// Run-time entries, linked through tn_next. The list links the caller's own records, so each must
// stay in memory until fr_delipftune has taken it out.
fr_tunable *ipf_tunelist;

namespace {

// Leaves out the closing null row. The assertion makes a change in the number of rows a deliberate
// one.
constexpr int NTUNE = sizeof(ipf_tuneables) / sizeof(ipf_tuneables[0]) - 1;
static_assert(NTUNE == 46);

// The low 32 bits of an address. A cookie from a program is only compared with ones computed
// afresh and never turned back into a pointer, so a stale one simply fails to match.
inline uint32_t
cookie(const void *p)
{
	return (uint32_t)(uintptr_t)p;
}

// Sizes 1 and 2 are widened with zeros; any other size is read as 4 bytes.
uint32_t
value_of(const fr_tunable *ta)
{
	switch (ta->tn_size) {
	case 1:
		return *(const uint8_t *)ta->tn_addr;
	case 2:
		return *(const uint16_t *)ta->tn_addr;
	default:
		return *(const uint32_t *)ta->tn_addr;
	}
}

// Does no range check and cuts the value to the variable's width, so fr_ipftune compares it with
// tn_min and tn_max first.
void
store(const fr_tunable *ta, uint32_t v)
{
	switch (ta->tn_size) {
	case 1:
		*(uint8_t *)ta->tn_addr = (uint8_t)v;
		break;
	case 2:
		*(uint16_t *)ta->tn_addr = (uint16_t)v;
		break;
	default:
		*(uint32_t *)ta->tn_addr = v;
		break;
	}
}

// Leaves tr_name and tr_cookie to the caller, since the commands fill them differently.
void
fill(fr_tunereq *tu, const fr_tunable *ta)
{
	tu->tr_value = value_of(ta);
	tu->tr_min = ta->tn_min;
	tu->tr_max = ta->tn_max;
	tu->tr_size = ta->tn_size;
	tu->tr_flags = ta->tn_flags;
}

}  // namespace

// The entry a cookie names and the cookie after it: a table entry, or a
// link of the run-time list (the list head counts as the link before the
// first run-time entry).
fr_tunable *
fr_findtunebycookie(uint32_t c, uint32_t *next)
{
	for (int i = 0; i < NTUNE; i++)
		if (cookie(&ipf_tuneables[i]) == c) {
			*next = i + 1 < NTUNE ? cookie(&ipf_tuneables[i + 1]) : cookie(&ipf_tunelist);
			return &ipf_tuneables[i];
		}
	// A run-time cookie names the link that points to an entry, not the entry. That lets the last
	// table row hand out the list head's cookie even when the list is empty; looking it up then
	// finds nothing and gives a next cookie of 0.
	for (fr_tunable **tp = &ipf_tunelist; *tp != nullptr; tp = &(*tp)->tn_next)
		if (cookie(tp) == c) {
			*next = cookie(&(*tp)->tn_next);
			return *tp;
		}
	*next = 0;
	return nullptr;
}

// Searches the built-in table, then the run-time list. The name must be terminated, and null is
// returned if neither has it.
fr_tunable *
fr_findtunebyname(const char *name)
{
	for (int i = 0; i < NTUNE; i++)
		if (strcmp(ipf_tuneables[i].tn_name, name) == 0)
			return &ipf_tuneables[i];
	for (fr_tunable *ta = ipf_tunelist; ta != nullptr; ta = ta->tn_next)
		if (strcmp(ta->tn_name, name) == 0)
			return ta;
	return nullptr;
}

// Refuses a name already in the table or on the list, so a lookup by name has one answer. Adding
// at the end means a walk that has just returned the last entry still finds the new one through
// its cookie.
int
fr_addipftune(fr_tunable *newtune)
{
	if (fr_findtunebyname(newtune->tn_name) != nullptr)
		return EEXIST;
	fr_tunable **tp = &ipf_tunelist;
	while (*tp != nullptr)
		tp = &(*tp)->tn_next;
	newtune->tn_next = nullptr;
	*tp = newtune;
	return 0;
}

// Matches by address, not by name. Built-in rows are not on this list, so trying to remove one
// gives ESRCH.
int
fr_delipftune(fr_tunable *oldtune)
{
	for (fr_tunable **tp = &ipf_tunelist; *tp != nullptr; tp = &(*tp)->tn_next)
		if (*tp == oldtune) {
			*tp = oldtune->tn_next;
			oldtune->tn_next = nullptr;
			return 0;
		}
	return ESRCH;
}

// Works on a local copy of the request and copies it back at the end. The early error returns
// leave the program's record as it was.
int
fr_ipftune(u_long cmd, void *data)
{
	fr_tunereq tu;
	int error = fr_inobj(data, nullptr, &tu, OT_TUNABLE);
	if (error != 0)
		return error;
	// The name comes from the program and may fill the array, and strcmp needs an end.
	tu.tr_name[79] = '\0';
	fr_tunable *ta;
	uint32_t next = 0;

	if (cmd == IPFIOC_TUNENEXT) {
		// Cookie 0 starts a walk: the program gets row 0 with row 1's cookie, sends that back for
		// row 1, and so on into the run-time list. The call after the last entry finds nothing and
		// returns cookie 0, which ends the walk.
		if (tu.tr_cookie == 0) {
			ta = &ipf_tuneables[0];
			next = cookie(&ipf_tuneables[1]);
		} else
			ta = fr_findtunebycookie(tu.tr_cookie, &next);
		if (ta == nullptr)
			tu.tr_cookie = 0;
		else {
			if (ta->tn_size > 4)
				return EINVAL;
			fill(&tu, ta);
			strlcpy(tu.tr_name, ta->tn_name, sizeof(tu.tr_name));
			tu.tr_cookie = next;
		}
	} else if (cmd == IPFIOC_TUNEGET || cmd == IPFIOC_TUNESET) {
		// The cookie is tried first; if it is 0 or matches nothing, the name decides.
		ta = tu.tr_cookie != 0 ? fr_findtunebycookie(tu.tr_cookie, &next) : nullptr;
		if (ta == nullptr)
			ta = fr_findtunebyname(tu.tr_name);
		if (ta == nullptr)
			return ESRCH;
		if (cmd == IPFIOC_TUNEGET) {
			fill(&tu, ta);
			tu.tr_cookie = cookie(ta);
		} else {
			// Flag 2 variables, such as fr_statesize, can be set only while the filter is not
			// running.
			if ((ta->tn_flags & 2) != 0 && fr_running > 0)
				return EBUSY;
			// The comparison is unsigned, so a negative number counts as a very large one and
			// fails against BIG. Setting fr_chksrc to 2 fails too, as its maximum is 1.
			if (tu.tr_value < ta->tn_min || tu.tr_value > ta->tn_max)
				return EINVAL;
			// Read before the store, so that a set hands the previous value back in tr_value.
			const uint32_t old = value_of(ta);
			store(ta, tu.tr_value);
			tu.tr_value = old;
		}
	} else
		return EINVAL;
	// For a set, the variable has already changed by now, so an error from this copy does not undo
	// it.
	return fr_outobj(data, &tu, OT_TUNABLE);
}
