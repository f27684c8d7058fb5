// The boot-time configuration editor: list, find, disable, enable and
// change the entries of the compiled-in candidate table from the console.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/userconf.h"
#include "dev/cons.h"

// Runs a console prompt whose commands edit cfdata in place. userconf_prompt reads lines and hands
// them to userconf_parse, which looks the word up in userconf_cmds and acts on one table index or,
// through userconf_common_dev, on the entries a device name selects. Changes, disables and enables
// are also written to userconf_history as short command lines. userconf_init has to run first,
// because index checks rely on userconf_maxdev.
int userconf_base = 16;
int userconf_maxdev = -1;
int userconf_totdev = -1;
int userconf_maxlocnames = -1;
// Lines shown since the last pause of a listing; -1 turns paging off.
int userconf_cnt = -1;
int userconf_lines = 12;
char userconf_argbuf[40];
char userconf_cmdbuf[40];
char userconf_histbuf[40];

static char userconf_history[1024];
// The end of the last completed history line.
static int userconf_histlen;
// The write position within the line being composed; userconf_hist_eoc makes it the new
// userconf_histlen.
static int userconf_histcur;

// Pairs of a typed name and a code whose first character selects the action, ended by an empty
// pair. Two names may share a code, as exit and quit do.
static const char *const userconf_cmds[] = {
	"base", "b", "change", "c", "disable", "d", "enable", "e", "exit", "q",
	"find", "f", "help", "h", "list", "l", "lines", "L", "quit", "q", "?", "h", "", "",
};

// A board may apply commands its boot loader passed.
__attribute__((weak)) void
userconf_bootinfo(void)
{
}

void
userconf_init(void)
{
	int i = 0;

	while (cfdata[i].cf_name != nullptr)
		i++;
	// The index of the last entry, not the count; an empty table gives -1.
	userconf_maxdev = i - 1;
	userconf_totdev = i - 1;
	// Comes after the count, since commands applied here are checked against userconf_maxdev.
	userconf_bootinfo();
}
INIT_STEP(userconf_init);

static int
userconf_more(void)
{
	int quit = 0;

	// Called before each line of a listing; returns 1 when the user asks to stop. With
	// userconf_lines at 12, the pause comes before the 13th line.
	if (userconf_cnt != -1) {
		if (userconf_cnt == userconf_lines) {
			printf("-- more --");
			const int c = cngetc();
			userconf_cnt = 0;
			printf("\r            \r");
			if (c == 'q' || c == 'Q')
				quit = 1;
		}
		userconf_cnt++;
	}
	return quit;
}

static void
userconf_hist_cmd(char cmd)
{
	// Starts at the last completed line, so a line that was begun but never ended is overwritten.
	userconf_histcur = userconf_histlen;
	if (userconf_histcur < (int)sizeof(userconf_history)) {
		userconf_history[userconf_histcur] = cmd;
		userconf_histcur++;
	}
}

static void
userconf_hist_int(int val)
{
	// The leading space separates arguments: disabling entry 7 records "d 7" and a newline.
	snprintf(userconf_histbuf, sizeof(userconf_histbuf), " %d", val);
	const int len = (int)strlen(userconf_histbuf);
	if (userconf_histcur + len < (int)sizeof(userconf_history)) {
		memcpy(&userconf_history[userconf_histcur], userconf_histbuf, (size_t)len);
		userconf_histcur += len;
	}
}

static void
userconf_hist_eoc(void)
{
	if (userconf_histcur < (int)sizeof(userconf_history)) {
		userconf_history[userconf_histcur] = '\n';
		userconf_histcur++;
		userconf_histlen = userconf_histcur;
	}
}

static void
userconf_pnum(int val)
{
	// Values from -1 to 15 print in decimal whatever the base. Above that the prefix shows the
	// base, in the form userconf_number reads: 20 prints as 0x14, 024 or 20.
	if (val > -2 && val < 16) {
		printf("%d", val);
		return;
	}
	switch (userconf_base) {
	case 8:
		printf("0%o", val);
		break;
	case 10:
		printf("%d", val);
		break;
	default:
		printf("0x%x", val);
		break;
	}
}

static void
userconf_pdevnam(short dev)
{
	const struct cfdata *cd = &cfdata[dev];

	printf("%s", cd->cf_name);
	// A disabled entry prints the same name as its enabled form; userconf_pdev adds the word that
	// tells them apart.
	switch (cd->cf_fstate) {
	case FSTATE_NOTFOUND:
	case FSTATE_DISABLED:
		printf("%d", cd->cf_unit);
		break;
	case FSTATE_FOUND:
		printf("*FOUND*");
		break;
	case FSTATE_STARRED:
	case FSTATE_DISABLED_STARRED:
		printf("*");
		break;
	default:
		printf("*UNKNOWN*");
		break;
	}
}

static void
userconf_pdev(short devno)
{
	if (devno > userconf_maxdev) {
		printf("Unknown devno (max is %d)\n", userconf_maxdev);
		return;
	}
	const struct cfdata *cd = &cfdata[devno];

	printf("[%3d] ", devno);
	userconf_pdevnam(devno);
	printf(" at");
	const struct cfparent *cfp = cd->cf_pspec;
	// No parent spec means the root. A unit of -1 stands for any unit and prints as "?", and a
	// spec without a parent name shows its attribute instead.
	if (cfp == nullptr)
		printf(" root");
	else if (cfp->cfp_parent != nullptr && cfp->cfp_unit != -1)
		printf(" %s%d", cfp->cfp_parent, cfp->cfp_unit);
	else
		printf(" %s?", cfp->cfp_parent != nullptr ? cfp->cfp_parent : cfp->cfp_iattr);
	switch (cd->cf_fstate) {
	case FSTATE_NOTFOUND:
	case FSTATE_FOUND:
	case FSTATE_STARRED:
		break;
	case FSTATE_DISABLED:
	case FSTATE_DISABLED_STARRED:
		printf(" disable");
		break;
	default:
		printf(" ???");
		break;
	}
	if (cfp != nullptr) {
		const struct cfiattrdata *ia = cfiattr_lookup(cfp->cfp_iattr, nullptr);
		const int *l = cd->cf_loc;
		// Descriptions and cf_loc run in parallel, so index i names the value in l[i]. A value
		// equal to its default prints as "?".
		for (int i = 0; ia != nullptr && i < ia->ci_loclen; i++) {
			const struct cflocdesc *ld = &ia->ci_locdesc[i];
			printf(" %s ", ld->cld_name);
			if (ld->cld_defaultstr == nullptr || l[i] != ld->cld_default)
				userconf_pnum(l[i]);
			else
				printf("?");
		}
	}
	printf("\n");
}

// Returns 0 with the number in val, -1 for text that is not a number and 1 for a negative number
// out of range; val is written only on 0. "0x1f" gives 31 and "017" gives 15.
int
userconf_number(const char *c, int *val)
{
	u_int num = 0;
	int neg = 0;
	int base = 10;

	if (*c == '-') {
		neg = 1;
		c++;
	}
	if (*c == '0') {
		base = 8;
		c++;
		if (*c == 'x' || *c == 'X') {
			base = 16;
			c++;
		}
	}
	// Reading stops at the first blank, and whatever follows it is ignored.
	while (*c != '\n' && *c != '\t' && *c != ' ' && *c != '\0') {
		const u_char cc = (u_char)*c;
		u_char d;
		if (cc >= '0' && cc <= '9')
			d = (u_char)(cc - '0');
		else if (cc >= 'a' && cc <= 'f')
			d = (u_char)(cc - 'a' + 10);
		else if (cc >= 'A' && cc <= 'F')
			d = (u_char)(cc - 'A' + 10);
		else
			return -1;
		// Digits are decoded as hexadecimal first and then held to the base, so "08" fails as
		// octal and "1a" as decimal.
		if (d >= base)
			return -1;
		num = num * (u_int)base + d;
		c++;
	}
	if (neg && num > INT_MAX)
		return 1;	// would overflow
	*val = neg ? -(int)num : (int)num;
	return 0;
}

// Splits a device name into the length of its letters, a unit and a state that serves as a
// selector. "foo12" gives length 3, unit 12 and FSTATE_NOTFOUND; "foo*" gives FSTATE_STARRED;
// plain "foo" gives FSTATE_FOUND, meaning every foo entry. The outputs are written only on
// success.
static int
userconf_device(char *cmd, int *len, short *unit, short *state)
{
	short u = 0, s = FSTATE_FOUND;
	int l = 0;
	char *c = cmd;

	while ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) {
		l++;
		c++;
	}
	if (*c == '*') {
		s = FSTATE_STARRED;
		c++;
	} else {
		while (*c >= '0' && *c <= '9') {
			s = FSTATE_NOTFOUND;
			u = (short)(u * 10 + *c - '0');
			c++;
		}
	}
	while (*c == ' ' || *c == '\t' || *c == '\n')
		c++;
	if (*c == '\0') {
		*len = l;
		*unit = u;
		*state = s;
		return 0;
	}
	return -1;
}

// Asks until the answer is usable: an empty line keeps the value, "?" takes the default if there
// is one, and a number replaces it.
static void
userconf_modify(const struct cflocdesc *item, int *val)
{
	int ok = 0, a;
	char *c;

	while (!ok) {
		printf("%s [", item->cld_name);
		if (item->cld_defaultstr != nullptr && item->cld_default == *val)
			printf("?");
		else
			userconf_pnum(*val);
		printf("] ? ");
		cnpollc(1);
		(void)userconf_getline(userconf_argbuf, sizeof(userconf_argbuf));
		cnpollc(0);
		c = userconf_argbuf;
		while (*c == ' ' || *c == '\t' || *c == '\n')
			c++;
		if (*c != '\0') {
			if (*c == '?') {
				if (item->cld_defaultstr != nullptr) {
					*val = item->cld_default;
					ok = 1;
				} else {
					printf("No default\n");
				}
			} else if (userconf_number(c, &a) == 0) {
				*val = a;
				ok = 1;
			} else {
				printf("Unknown argument\n");
			}
		} else {
			ok = 1;
		}
	}
}

static void
userconf_change(int devno)
{
	struct cfdata *cd;
	char c = 0;

	if (devno > userconf_maxdev) {
		printf("Unknown devno (max is %d)\n", userconf_maxdev);
		return;
	}
	userconf_pdev((short)devno);
	while (c != 'y' && c != 'Y' && c != 'n' && c != 'N') {
		printf("change (y/n) ?");
		cnpollc(1);
		c = (char)cngetc();
		cnpollc(0);
		printf("\n");
	}
	if (c != 'y' && c != 'Y')
		return;

	// The history line begins only after the confirmation, so a refused change leaves no trace.
	userconf_hist_cmd('c');
	userconf_hist_int(devno);
	cd = &cfdata[devno];
	if (cd->cf_pspec != nullptr) {
		const struct cfiattrdata *ia = cfiattr_lookup(cd->cf_pspec->cfp_iattr, nullptr);
		// Points at the entry's own locators, so each answer takes effect at once.
		int *l = cd->cf_loc;
		for (int i = 0; ia != nullptr && i < ia->ci_loclen; i++) {
			userconf_modify(&ia->ci_locdesc[i], &l[i]);
			// Values left as they were are recorded too, which keeps the arguments in locator
			// order.
			userconf_hist_int(l[i]);
		}
	}
	printf("[%3d] ", devno);
	userconf_pdevnam((short)devno);
	printf(" changed\n");
	userconf_pdev((short)devno);
	userconf_hist_eoc();
}

static void
userconf_disable(int devno)
{
	int done = 0;

	if (devno > userconf_maxdev) {
		printf("Unknown devno (max is %d)\n", userconf_maxdev);
		return;
	}
	// Each enabled state has its own disabled state, so userconf_enable can restore whether the
	// entry was starred. Other states are refused.
	switch (cfdata[devno].cf_fstate) {
	case FSTATE_NOTFOUND:
		cfdata[devno].cf_fstate = FSTATE_DISABLED;
		break;
	case FSTATE_STARRED:
		cfdata[devno].cf_fstate = FSTATE_DISABLED_STARRED;
		break;
	case FSTATE_DISABLED:
	case FSTATE_DISABLED_STARRED:
		// Nothing changes, so nothing is added to the history.
		done = 1;
		break;
	default:
		printf("Error unknown state\n");
		return;
	}
	printf("[%3d] ", devno);
	userconf_pdevnam((short)devno);
	if (done) {
		printf(" already");
	} else {
		userconf_hist_cmd('d');
		userconf_hist_int(devno);
		userconf_hist_eoc();
	}
	printf(" disabled\n");
}

static void
userconf_enable(int devno)
{
	int done = 0;

	if (devno > userconf_maxdev) {
		printf("Unknown devno (max is %d)\n", userconf_maxdev);
		return;
	}
	// The exact inverse of the mapping in userconf_disable.
	switch (cfdata[devno].cf_fstate) {
	case FSTATE_DISABLED:
		cfdata[devno].cf_fstate = FSTATE_NOTFOUND;
		break;
	case FSTATE_DISABLED_STARRED:
		cfdata[devno].cf_fstate = FSTATE_STARRED;
		break;
	case FSTATE_NOTFOUND:
	case FSTATE_STARRED:
		done = 1;
		break;
	default:
		printf("Error unknown state\n");
		return;
	}
	printf("[%3d] ", devno);
	userconf_pdevnam((short)devno);
	if (done) {
		printf(" already");
	} else {
		userconf_hist_cmd('e');
		userconf_hist_int(devno);
		userconf_hist_eoc();
	}
	printf(" enabled\n");
}

static void
userconf_help(void)
{
	int j = 0;

	printf("command   args                description\n");
	// Steps through the pairs, choosing the text by code, so names that share a code get the same
	// description.
	while (*userconf_cmds[j] != '\0') {
		printf("%s", userconf_cmds[j]);
		int k = (int)strlen(userconf_cmds[j]);
		while (k < 10) {
			printf(" ");
			k++;
		}
		switch (*userconf_cmds[j + 1]) {
		case 'L':
			printf("[count]             number of lines before more");
			break;
		case 'b':
			printf("8|10|16             base on large numbers");
			break;
		case 'c':
			printf("devno|dev           change devices");
			break;
		case 'd':
			printf("devno|dev           disable devices");
			break;
		case 'e':
			printf("devno|dev           enable devices");
			break;
		case 'f':
			printf("devno|dev           find devices");
			break;
		case 'h':
			printf("                    this message");
			break;
		case 'l':
			printf("                    list configuration");
			break;
		case 'q':
			printf("                    leave userconf");
			break;
		default:
			printf("                    don't know");
			break;
		}
		printf("\n");
		j += 2;
	}
}

static void
userconf_list(void)
{
	int i = 0;

	// Turns paging on for the listing; it is turned off again below, also when the user quits
	// early.
	userconf_cnt = 0;
	while (cfdata[i].cf_name != nullptr) {
		if (userconf_more())
			break;
		userconf_pdev((short)i++);
	}
	userconf_cnt = -1;
}

// Runs the routine on every entry the device name selects, in table
// order.
static void
userconf_common_dev(char *dev, int len, short unit, short state, char routine)
{
	int i = 0;

	// Changing entries asks its own questions, so it runs without paging.
	switch (routine) {
	case UC_CHANGE:
		break;
	default:
		userconf_cnt = 0;
		break;
	}
	while (cfdata[i].cf_name != nullptr) {
		// dev still carries its unit or star, so only len characters are compared. The length test
		// keeps a name from matching a longer one that begins with it.
		if (strlen(cfdata[i].cf_name) == (size_t)len &&
		    strncasecmp(dev, cfdata[i].cf_name, (size_t)len) == 0) {
			const short fs = cfdata[i].cf_fstate;
			bool sel;
			// The state comes from userconf_device: a bare name selects all entries of that name,
			// a star the starred ones, and a number the fixed entries with that unit, whether
			// disabled or not.
			switch (state) {
			case FSTATE_FOUND:
				sel = true;
				break;
			case FSTATE_STARRED:
				sel = fs == FSTATE_STARRED || fs == FSTATE_DISABLED_STARRED;
				break;
			default:
				sel = (fs == FSTATE_NOTFOUND || fs == FSTATE_DISABLED) &&
				    cfdata[i].cf_unit == unit;
				break;
			}
			if (sel) {
				// Quitting at the pause ends the walk. Entries already enabled or disabled stay
				// so, and later ones are untouched.
				if (routine != UC_CHANGE && userconf_more())
					break;
				switch (routine) {
				case UC_CHANGE:
					userconf_change(i);
					break;
				case UC_ENABLE:
					userconf_enable(i);
					break;
				case UC_DISABLE:
					userconf_disable(i);
					break;
				case UC_FIND:
					userconf_pdev((short)i);
					break;
				default:
					printf("Unknown routine /%c/\n", routine);
					break;
				}
			}
		}
		i++;
	}
	switch (routine) {
	case UC_CHANGE:
		break;
	default:
		userconf_cnt = -1;
		break;
	}
}

// Returns 1 only for the command that leaves the editor; errors return 0, so the prompt goes on.
int
userconf_parse(char *cmd)
{
	char *c, *v;
	int i = 0, j = 0, k, a;
	short unit, state;

	c = cmd;
	while (*c == ' ' || *c == '\t')
		c++;
	// The word is not terminated in place; v and the length in i delimit it.
	v = c;
	while (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\0') {
		c++;
		i++;
	}

	k = -1;
	// The whole name must match, ignoring case: "LIST" is accepted, "li" is not.
	while (*userconf_cmds[j] != '\0') {
		if (strlen(userconf_cmds[j]) == (size_t)i &&
		    strncasecmp(v, userconf_cmds[j], (size_t)i) == 0)
			k = j;
		j += 2;
	}

	while (*c == ' ' || *c == '\t' || *c == '\n')
		c++;

	if (k == -1) {
		if (*v != '\n')
			printf("Unknown command, try help\n");
		return 0;
	}

	switch (*userconf_cmds[k + 1]) {
	case 'L':
		if (*c == '\0')
			printf("Argument expected\n");
		else if (userconf_number(c, &a) == 0)
			userconf_lines = a;
		else
			printf("Unknown argument\n");
		break;
	case 'b':
		if (*c == '\0') {
			printf("8|10|16 expected\n");
		} else if (userconf_number(c, &a) == 0) {
			if (a == 8 || a == 10 || a == 16)
				userconf_base = a;
			else
				printf("8|10|16 expected\n");
		} else {
			printf("Unknown argument\n");
		}
		break;
	case 'c':
	case 'd':
	case 'e':
	case 'f': {
		// The argument is tried as a table index first and as a device name after that. "12" is an
		// index, while "fd0" fails as a decimal number and is looked up by name.
		const char code = *userconf_cmds[k + 1];
		if (*c == '\0') {
			if (code == 'c' || code == 'f')
				printf("DevNo or Dev expected\n");
			else
				printf("Attr, DevNo or Dev expected\n");
		} else if (userconf_number(c, &a) == 0) {
			switch (code) {
			case 'c':
				userconf_change(a);
				break;
			case 'd':
				userconf_disable(a);
				break;
			case 'e':
				userconf_enable(a);
				break;
			default:
				userconf_pdev((short)a);
				break;
			}
		} else if (userconf_device(c, &a, &unit, &state) == 0) {
			// Here a holds the length of the name's letters, not an index.
			userconf_common_dev(c, a, unit, state, code);
		} else {
			printf("Unknown argument\n");
		}
		break;
	}
	case 'h':
		userconf_help();
		break;
	case 'l':
		if (*c == '\0')
			userconf_list();
		else
			printf("Unknown argument\n");
		break;
	case 'q':
		userconf_hist_cmd('q');
		userconf_hist_eoc();
		return 1;
	default:
		printf("Unknown command\n");
		break;
	}
	return 0;
}

// Reads and echoes one line, stores it without the newline and returns its length.
int
userconf_getline(char *buf, int len)
{
	char *lp = buf;
	int c;

	for (;;) {
		c = cngetc();
		switch (c) {
		case '\n':
		case '\r':
			*lp = '\0';
			printf("\n");
			return (int)(lp - buf);
		case '\b':
		case '\177':
		case '#':
			// Backspacing at the start of the line does nothing; otherwise the character is also
			// wiped from the screen.
			if (lp > buf) {
				lp--;
				printf("\b \b");
			}
			continue;
		case '@':
		// Control-U, which is 21, drops the whole line just as "@" does.
		case 'u' & 037:
			lp = buf;
			printf("\n");
			continue;
		default:
			// One byte is kept for the terminator, so a 40-byte buffer takes 39 characters.
			// Control characters and anything beyond that ring the bell and are dropped.
			if (lp < buf + len - 1 && c > 31) {
				*lp++ = (char)c;
				printf("%c", c);
			} else {
				printf("\a");
			}
			continue;
		}
	}
}

void
userconf_prompt(void)
{
	const char *prompt = "uc> ";

	printf("userconf: configure system autoconfiguration:\n");
	for (;;) {
		printf("%s", prompt);
		// Console polling is on only while a line is read, and is off again before the command
		// runs.
		cnpollc(1);
		const int n = userconf_getline(userconf_cmdbuf, sizeof(userconf_cmdbuf));
		cnpollc(0);
		// An empty line prompts again without being parsed.
		if (n == 0)
			continue;
		if (userconf_parse(userconf_cmdbuf))
			break;
	}
	printf("Continuing...\n");
}
