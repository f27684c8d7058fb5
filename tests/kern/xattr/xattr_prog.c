// Extended attributes from user mode over a file system that keeps them
// in memory: one line per answer, the result or the error negated.
// The test runs it as an ordinary user; the file holds a system attribute.
#include "lib.h"

// Each wrapper hands back the call's result or the error negated, so 6 and -17 reach the output
// the same way. Sizes are plain int, which lets main pass -1 as a length. The xa_extattr_ calls
// name the namespace by number, while the xattr calls take it from the name's prefix, and that
// prefix stays part of the stored name.
int xa_open(const char *path, int flags, int mode);
int xa_extattrctl(const char *path, int cmd, const char *file, int ns, const char *name);
int xa_extattr_set_file(const char *path, int ns, const char *name, const void *data, int n);
int xa_extattr_get_file(const char *path, int ns, const char *name, void *data, int n);
int xa_extattr_delete_file(const char *path, int ns, const char *name);
int xa_extattr_get_fd(int fd, int ns, const char *name, void *data, int n);
int xa_extattr_list_file(const char *path, int ns, void *data, int n);
int xa_setxattr(const char *path, const char *name, const void *value, int size, int flags);
int xa_fsetxattr(int fd, const char *name, const void *value, int size, int flags);
int xa_getxattr(const char *path, const char *name, void *value, int size);
int xa_fgetxattr(int fd, const char *name, void *value, int size);
int xa_listxattr(const char *path, void *list, int size);
int xa_removexattr(const char *path, const char *name);
int xa_extattr_set_fd(int fd, int ns, const char *name, const void *data, int n);
int xa_extattr_delete_fd(int fd, int ns, const char *name);
int xa_extattr_set_link(const char *path, int ns, const char *name, const void *data, int n);
int xa_extattr_get_link(const char *path, int ns, const char *name, void *data, int n);
int xa_extattr_delete_link(const char *path, int ns, const char *name);
int xa_extattr_list_fd(int fd, int ns, void *data, int n);
int xa_extattr_list_link(const char *path, int ns, void *data, int n);
int xa_lsetxattr(const char *path, const char *name, const void *value, int size, int flags);
int xa_lgetxattr(const char *path, const char *name, void *value, int size);
int xa_llistxattr(const char *path, void *list, int size);
int xa_flistxattr(int fd, void *list, int size);
int xa_lremovexattr(const char *path, const char *name);
int xa_fremovexattr(int fd, const char *name);

// Two unrelated sets that share the values 1 and 2: the first two are namespaces, the last two are
// set flags. XATTR_CREATE refuses a name that exists, XATTR_REPLACE one that does not.
enum { USER = 1, SYSTEM = 2, XATTR_CREATE = 1, XATTR_REPLACE = 2 };

// Shared by the gets and lists, and the only place show reads from. Clearing it before a call
// keeps bytes of an earlier answer from passing for the new one.
static char buf[128];
static char longname[300];

// The test searches the output for this text with its newline, so a label or the single space
// cannot change here without changing the expected string there.
static void
line(const char *what, int r)
{
	out_str(what);
	out_str(" ");
	out_dec(r);
	out_nl();
}

// The bytes of buf up to n, with NULs and length bytes shown as numbers.
static void
show(const char *what, int n)
{
	// A negative n prints as the error with empty brackets, since the loop then never runs.
	out_str(what);
	out_str(" ");
	out_dec(n);
	out_str(" [");
	// The second bound stops at the end of buf if a call answers more than the buffer holds.
	for (int i = 0; i < n && i < (int)sizeof(buf); i++) {
		char c = buf[i];
		// Only lower-case letters appear as themselves. The dot of "user.a" comes out as \46, its
		// closing NUL as \0 and a length byte of 6 as \6.
		if (c >= 'a' && c <= 'z') {
			char s[2] = {c, 0};
			out_str(s);
		} else {
			out_str("\\");
			out_dec(c);
		}
	}
	out_str("]");
	out_nl();
}

// The steps build on each other: the list sizes and the missing-attribute answers depend on what
// earlier calls stored or removed, so moving or adding a set changes later expected numbers.
int
main(void)
{
	const char *f = "/f";
	int fd = xa_open(f, 2, 0);
	// Success prints as 0 whatever the descriptor number, so the expected line does not depend on
	// which slot was free.
	line("open", fd < 0 ? fd : 0);
	line("set", xa_setxattr(f, "user.a", "hello", 5, 0));
	line("set create existing", xa_setxattr(f, "user.a", "x", 1, XATTR_CREATE));
	line("set replace missing", xa_setxattr(f, "user.none", "x", 1, XATTR_REPLACE));
	// One byte longer than the first value, so the size of 6 read next proves that the new length
	// was stored too.
	line("set replace existing", xa_setxattr(f, "user.a", "hellos", 6, XATTR_REPLACE));
	line("get size", xa_getxattr(f, "user.a", 0, 0));
	memset(buf, 0, sizeof(buf));
	show("get", xa_getxattr(f, "user.a", buf, sizeof(buf)));
	line("set foo", xa_setxattr(f, "foo", "bar", 3, 0));
	memset(buf, 0, sizeof(buf));
	show("get foo as user", xa_extattr_get_file(f, USER, "foo", buf, sizeof(buf)));
	// The file system checks the credential before it looks for the name, so this answers -1 and
	// not -93, although no "foo" exists in that namespace.
	line("get foo as system", xa_extattr_get_file(f, SYSTEM, "foo", buf, sizeof(buf)));
	line("get system", xa_extattr_get_file(f, SYSTEM, "system.s", buf, sizeof(buf)));
	// "user.a" and "foo" with a NUL each make 7 + 4 = 11 bytes; the native list below also gives
	// 11, with a length byte in place of each NUL.
	line("list size", xa_listxattr(f, 0, 0));
	memset(buf, 0, sizeof(buf));
	show("list", xa_listxattr(f, buf, sizeof(buf)));
	memset(buf, 0, sizeof(buf));
	show("list native", xa_extattr_list_file(f, USER, buf, sizeof(buf)));
	line("fset", xa_fsetxattr(fd, "user.b", "zz", 2, 0));
	memset(buf, 0, sizeof(buf));
	show("fget", xa_fgetxattr(fd, "user.b", buf, sizeof(buf)));
	memset(buf, 0, sizeof(buf));
	show("get fd native", xa_extattr_get_fd(fd, USER, "user.b", buf, sizeof(buf)));

	line("get negative", xa_getxattr(f, "user.a", buf, -1));
	line("set negative", xa_setxattr(f, "user.a", buf, -1, 0));
	line("list negative", xa_listxattr(f, buf, -1));
	line("native get negative", xa_extattr_get_file(f, USER, "user.a", buf, -1));

	// longname is static and so starts as zeros: 254 letters are terminated at index 254, and
	// after that slot is filled index 255 still ends the string.
	memset(longname, 'n', 254);
	line("name 254", xa_setxattr(f, longname, "v", 1, 0));
	// Leaves the attribute out of the list sizes counted further down.
	line("remove 254", xa_removexattr(f, longname));
	longname[254] = 'n';
	line("name 255", xa_setxattr(f, longname, "v", 1, 0));
	// The path does not exist either, so -63 rather than -2 shows that the name is copied in
	// before the file is looked up.
	line("name 255 missing file", xa_getxattr("/none", longname, 0, 0));

	// Namespace prefixes are matched with their dot, and whole names only.
	line("set systems.a", xa_setxattr(f, "systems.a", "v", 1, 0));
	// Without the dot this is an ordinary user name and the set succeeds. "systems.a", "system",
	// "security" and "trusted" all stay in place and count in the later lists.
	line("set system", xa_setxattr(f, "system", "v", 1, 0));
	line("set security", xa_setxattr(f, "security", "v", 1, 0));
	line("set security.a", xa_setxattr(f, "security.a", "v", 1, 0));
	line("set trusted", xa_setxattr(f, "trusted", "v", 1, 0));
	line("set trusted.a", xa_setxattr(f, "trusted.a", "v", 1, 0));
	// Neither "user.ab" nor "user." may match the stored "user.a"; a comparison by prefix in
	// either direction would find it.
	line("get longer name", xa_getxattr(f, "user.ab", 0, 0));
	line("get shorter name", xa_getxattr(f, "user.", 0, 0));
	line("remove", xa_removexattr(f, "user.a"));
	line("get removed", xa_getxattr(f, "user.a", 0, 0));
	line("delete native", xa_extattr_delete_file(f, USER, "foo"));
	line("get deleted", xa_extattr_get_file(f, USER, "foo", 0, 0));
	line("missing file", xa_getxattr("/none", "user.a", 0, 0));
	// The descriptor and link forms, each argument in its place.
	line("sfd", xa_extattr_set_fd(fd, USER, "c", "ccc", 3));
	// The answer of 3 limits what show prints, so older bytes further along in buf do not appear.
	show("gl", xa_extattr_get_link(f, USER, "c", buf, sizeof(buf)));
	// A native set answers the number of bytes stored, here 4, where the xattr forms answer 0.
	line("sl", xa_extattr_set_link(f, USER, "d", "dddd", 4));
	line("gls", xa_extattr_get_link(f, USER, "d", 0, 0));
	// With a buffer the answer is the number of bytes copied, 2, not the full size of 4 that the
	// null buffer gave.
	line("glt", xa_extattr_get_link(f, USER, "d", buf, 2));
	line("ls", xa_lsetxattr(f, "user.e", "eeeee", 5, 0));
	// Sizes unlike the flags, so one taken for the other shows.
	line("lsc", xa_lsetxattr(f, "user.e", "xy", 2, XATTR_CREATE));
	line("lsr", xa_lsetxattr(f, "user.none", "x", 1, XATTR_REPLACE));
	line("fsc", xa_fsetxattr(fd, "user.e", "x", 1, XATTR_CREATE));
	line("fsr", xa_fsetxattr(fd, "user.none", "x", 1, XATTR_REPLACE));
	show("lg", xa_lgetxattr(f, "user.e", buf, sizeof(buf)));
	line("lgs", xa_lgetxattr(f, "user.e", 0, 0));
	line("lgt", xa_lgetxattr(f, "user.e", buf, 2));
	line("fgs", xa_fgetxattr(fd, "user.e", 0, 0));
	line("fgt", xa_fgetxattr(fd, "user.e", buf, 2));
	// Eight user names remain: user.b, systems.a, system, security, trusted, c, d and user.e.
	// Their 44 letters and dots plus one length byte or NUL each make 52, whichever form lists
	// them.
	line("lfd", xa_extattr_list_fd(fd, USER, 0, 0));
	line("lln", xa_extattr_list_link(f, USER, 0, 0));
	line("lfi", xa_extattr_list_file(f, USER, 0, 0));
	line("ll", xa_llistxattr(f, 0, 0));
	line("fl", xa_flistxattr(fd, 0, 0));
	line("la", xa_listxattr(f, 0, 0));
	line("lfb", xa_extattr_list_file(f, USER, buf, sizeof(buf)));
	line("ldb", xa_extattr_list_fd(fd, USER, buf, sizeof(buf)));
	line("lnb", xa_extattr_list_link(f, USER, buf, sizeof(buf)));
	line("llb", xa_llistxattr(f, buf, sizeof(buf)));
	line("flb", xa_flistxattr(fd, buf, sizeof(buf)));
	line("lfs", xa_extattr_list_file(f, USER, buf, 10));
	line("fls", xa_flistxattr(fd, buf, 10));
	// The value has one byte, so 0 here shows that a real buffer of no bytes is not taken for a
	// size query, which only a null pointer asks for.
	line("g0", xa_extattr_get_file(f, USER, "trusted", buf, 0));
	// "c" exists in the user namespace, so the refusal comes from the namespace number and not
	// from a missing name.
	line("ns0", xa_extattr_get_file(f, 0, "c", buf, sizeof(buf)));
	line("ns3", xa_extattr_get_file(f, 3, "c", buf, sizeof(buf)));
	// Each removal form is followed by a read or a second removal, which must answer -93 to show
	// that the attribute really went.
	line("dfd", xa_extattr_delete_fd(fd, USER, "c"));
	line("gdc", xa_extattr_get_file(f, USER, "c", 0, 0));
	line("dl", xa_extattr_delete_link(f, USER, "d"));
	line("gdd", xa_extattr_get_file(f, USER, "d", 0, 0));
	line("fr", xa_fremovexattr(fd, "user.e"));
	line("fra", xa_fremovexattr(fd, "user.e"));
	line("lr", xa_lremovexattr(f, "user.b"));
	line("lra", xa_lremovexattr(f, "user.b"));
	line("fdc", xa_fgetxattr(99, "user.e", 0, 0));
	line("extattrctl", xa_extattrctl("/", 1, 0, USER, "x"));
	line("ctlf", xa_extattrctl("/", 1, f, USER, "x"));
	// The same call with an existing file answers -45, so -2 here shows that the file is looked up
	// before attribute control is refused.
	line("ctln", xa_extattrctl("/", 1, "/none", USER, "x"));
	out_flush();
	return 0;
}
