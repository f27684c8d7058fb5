// The boot-argument scanner: "name=value" words and bare boolean words,
// and the machine-independent boot flags they set.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/reboot.h"
#include "arch/arm/include/bootconfig.h"

struct bootconfig bootconfig;

namespace {

bool
is_blank(char c)
{
	return c == ' ' || c == '\t';
}

// The value in the given base from s, stopping at the first character that
// is no digit of it.
unsigned long
bootconf_number(const char *s, unsigned base)
{
	unsigned long v = 0;

	for (;; s++) {
		unsigned d;
		char c = *s;
		if (c >= '0' && c <= '9')
			d = (unsigned)(c - '0');
		else if (c >= 'a' && c <= 'f')
			d = (unsigned)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			d = (unsigned)(c - 'A' + 10);
		else
			break;
		if (d >= base)
			break;
		v = v * base + d;
	}
	return v;
}

} // namespace

int
get_bootconf_option(const char *string, const char *option, int type, void *result)
{
	const int kind = type & BOOTOPT_TYPE_MASK;

	if (kind > BOOTOPT_TYPE_HEXINT)
		return 0;
	const char *p = string;
	for (;;) {
		while (is_blank(*p))
			p++;
		if (*p == '\0')
			return 0;

		bool negated = false;
		if (kind == BOOTOPT_TYPE_BOOLEAN && *p == '!') {
			negated = true;
			p++;
		}
		const char *name = p;
		while (*p != '\0' && !is_blank(*p) && *p != '=')
			p++;
		const size_t len = (size_t)(p - name);
		const bool has_value = *p == '=';

		// A name matches when it is the option or an abbreviation of it.
		if ((has_value || kind == BOOTOPT_TYPE_BOOLEAN) && strncmp(name, option, len) == 0) {
			const char *value = has_value ? p + 1 : p;
			switch (kind) {
			case BOOTOPT_TYPE_BOOLEAN:
				if (has_value)
					*(int *)result = bootconf_number(value, 10) != 0;
				else
					*(int *)result = !negated;
				break;
			case BOOTOPT_TYPE_STRING:
				*(const char **)result = value;
				break;
			case BOOTOPT_TYPE_INT:
				*(int *)result = (int)bootconf_number(value, 10);
				break;
			case BOOTOPT_TYPE_BININT:
				*(int *)result = (int)bootconf_number(value, 2);
				break;
			case BOOTOPT_TYPE_HEXINT:
				*(int *)result = (int)bootconf_number(value, 16);
				break;
			}
			return 1;
		}
		while (*p != '\0' && !is_blank(*p))
			p++;
	}
}

void
parse_mi_bootargs(char *args)
{
	static constexpr struct {
		const char *longname;
		const char *shortname;
		int flag;
	} flags[] = {
		{"single", "-s", RB_SINGLE},
		{"kdb", "-k", RB_KDB},
		{"ask", "-a", RB_ASKNAME},
		{"quiet", "-q", AB_QUIET},
		{"verbose", "-v", AB_VERBOSE},
	};

	if (args == nullptr)
		return;
	for (const auto &f : flags) {
		int on;
		if (get_bootconf_option(args, f.longname, BOOTOPT_TYPE_BOOLEAN, &on) ||
		    get_bootconf_option(args, f.shortname, BOOTOPT_TYPE_BOOLEAN, &on)) {
			if (on)
				boothowto |= f.flag;
		}
	}
}
