// Verified exec on a tmpfs root: what an entry's fields must be, the
// fingerprint of every method against digests worked out by an independent
// implementation (Python's hashlib) over a file of 5000 bytes, one byte off
// failing, and what each strictness level lets a check through.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/syscallargs.h"
#include "sys/verified_exec.h"
#include "sys/conf.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/poll.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

// Drives verified exec from inside the kernel image: small helpers create files, build property
// lists and issue system calls, and the tests compare error codes and reported state. Data mostly
// flows from mkfile to load to a veriexec check, with query reading the entry back. The device and
// sysctl tests go through the same tables, but with their arguments placed in user memory. User
// pages at UBUF are shared by the helpers, so one call's data lasts only until another helper
// writes to the same place. The tests also share veriexec_strict and veriexec_bypass, and several
// of them need the tables to be empty when they start.
extern const struct cdevsw veriexec_cdevsw;

namespace {

// The path goes through ustr because the system call expects a user address, not a kernel pointer.
long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }

// The root, the property pools and verified exec with its methods; the
// sysctl tree the tables hang their nodes on.
void
boot(void)
{
	// The environment is set up at every call. The guard below covers just the property pools and
	// veriexec_init, which run once per process.
	tmpfs_env_boot(0);
	static bool done;
	if (done)
		return;
	done = true;
	prop_kern_init();
	veriexec_init();
}

uint8_t
pattern(size_t i)
{
	// The low byte of 7i+3 runs 3, 10, 17 and so on, and repeats after 256 steps because 7 is odd.
	// At i=36 it is 255 and at i=37 it wraps to 6. The first byte is 3, which a later test relies
	// on when it overwrites that byte with 0. Changing the formula invalidates every digest below
	// except the one for the empty file.
	return (uint8_t)((i * 7 + 3) & 0xff);
}

// A file of len pattern bytes (or of len copies of fill when fill >= 0);
// its vnode, referenced.
struct vnode *
mkfile(const char *p, size_t len, int fill = -1)
{
	// O_TRUNC lets a path be used again without bytes left over from a longer file.
	long fd = u_open(p, O_WRONLY | O_CREAT | O_TRUNC);
	if (fd < 0)
		return nullptr;
	// There is no bound check, so len must fit the user buffer. The 5000 bytes used by the tests
	// end at UBUF+0x1388, below the copy-out area at UBUF+0x2000.
	uint8_t *u = (uint8_t *)ukva(UBUF);
	for (size_t i = 0; i < len; i++)
		u[i] = fill >= 0 ? (uint8_t)fill : pattern(i);
	// A length of 0 skips the write, leaving the file that open created empty. A short write
	// counts as a failure, since the digests would no longer describe the file.
	if (len != 0 && usys(sys_write, sys_write_args{(int32_t)fd, (uint32_t)UBUF,
	    (uint32_t)len}) != (long)len)
		return nullptr;
	// The descriptor is closed before the vnode is looked up, so the file is no longer open for
	// writing here when a caller loads an entry for it.
	u_close((int)fd);
	struct vnode *vp = nullptr;
	// The lookup hands back a reference that now belongs to the caller, who drops it with vrele.
	if (namei_simple_kernel(p, NSM_NOFOLLOW_NOEMULROOT, &vp) != 0)
		return nullptr;
	return vp;
}

// Digests of the 5000 pattern bytes, by hashlib.
const uint8_t SHA256_5000[32] = {
    0x34, 0x39, 0x8b, 0x85, 0x29, 0x7b, 0xf7, 0xd9, 0xdf, 0xb5, 0x9b, 0x8d, 0x51, 0x1d, 0x8b,
    0xbb, 0x44, 0xab, 0x23, 0xe8, 0x91, 0x57, 0x0e, 0x43, 0x95, 0xe7, 0x87, 0x14, 0x75, 0xfc,
    0x8a, 0xfb};
const uint8_t MD5_5000[16] = {0x33, 0xd9, 0x71, 0x2c, 0xc5, 0xeb, 0x0b, 0xf1, 0x8a, 0x41,
                              0xed, 0x54, 0xa9, 0x08, 0xe4, 0x12};
const uint8_t SHA1_5000[20] = {0x6c, 0x0a, 0x58, 0x6b, 0x27, 0x61, 0xee, 0x38, 0x3b, 0xb0,
                               0xe7, 0x63, 0x9c, 0x4e, 0xd0, 0x91, 0x53, 0x84, 0x42, 0xea};
const uint8_t SHA384_5000[48] = {
    0xc2, 0xf3, 0x74, 0x9f, 0xa1, 0xeb, 0xa3, 0x01, 0x31, 0x4f, 0xd6, 0xf5, 0xb5, 0x18, 0x9b,
    0x43, 0xe4, 0x5c, 0x02, 0x08, 0xe6, 0xf2, 0x36, 0x36, 0xc8, 0x22, 0xd5, 0xda, 0xc6, 0x40,
    0xef, 0x54, 0x2b, 0xc8, 0xa5, 0xaa, 0xdb, 0x31, 0x49, 0x00, 0xd3, 0x4f, 0x2b, 0xf1, 0x64,
    0x0c, 0x51, 0x7e};
const uint8_t SHA512_5000[64] = {
    0xa7, 0x87, 0x5d, 0x84, 0x1e, 0xb2, 0x6b, 0xa9, 0x0e, 0xcc, 0xe8, 0x0c, 0xc9, 0xb5, 0xad,
    0xd3, 0xa7, 0xc3, 0xea, 0x25, 0x74, 0xfb, 0x6a, 0x94, 0x8e, 0xec, 0x39, 0x83, 0x86, 0x2c,
    0x0b, 0x65, 0x36, 0x82, 0xfa, 0x1c, 0xd7, 0x02, 0x20, 0xa4, 0xce, 0xe4, 0x88, 0xf4, 0x0e,
    0x8d, 0x9e, 0xe1, 0x24, 0x71, 0x50, 0x75, 0xea, 0xe3, 0x42, 0x6c, 0x76, 0x38, 0xef, 0xe4,
    0x0b, 0xed, 0x45, 0xa4};
const uint8_t RMD160_5000[20] = {0xd9, 0x3f, 0xd1, 0xf2, 0xbd, 0xf2, 0x44, 0x3b, 0x58, 0xf9,
                                 0xc1, 0x83, 0x41, 0x4a, 0x5d, 0x96, 0x69, 0x75, 0x6e, 0xfc};
// SHA256 of exactly one page of pattern bytes and of nothing.
const uint8_t SHA256_4096[32] = {
    0x74, 0x86, 0xda, 0x8f, 0x1e, 0x13, 0x94, 0x3f, 0xae, 0x21, 0xa0, 0xb0, 0x43, 0xf1, 0xe9,
    0x96, 0x40, 0xd7, 0xd8, 0xeb, 0xaf, 0xb2, 0x52, 0x66, 0x47, 0x8b, 0x5c, 0xdd, 0xae, 0x12,
    0x72, 0xb5};
const uint8_t SHA256_EMPTY[32] = {
    0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9,
    0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52,
    0xb8, 0x55};

// Negative, so that 0 and every other uint8_t value can still be passed to load as a real entry
// type.
enum { NO_TYPE = -1 };

// Loads an entry as the device would; type < 0 leaves entry-type out.
int
load(const char *file, const char *fptype, const uint8_t *fp, size_t fplen, int type = NO_TYPE,
    bool keep = true, bool eval = true)
{
	// Null arguments leave their key out of the dictionary altogether, which is how the tests
	// reach the missing-field cases. The two booleans are always written, so load cannot show what
	// happens when those keys are absent.
	prop_dictionary_t d = prop_dictionary_create();
	if (file != nullptr)
		prop_dictionary_set_cstring(d, "file", file);
	if (fptype != nullptr)
		prop_dictionary_set_cstring(d, "fp-type", fptype);
	if (fp != nullptr) {
		prop_data_t pd = prop_data_create_data(fp, fplen);
		prop_dictionary_set(d, "fp", pd);
		// The dictionary took its own reference when the data was set, so the local one has to be
		// dropped here or the object would leak.
		prop_object_release(pd);
	}
	if (type >= 0)
		prop_dictionary_set_uint8(d, "entry-type", (uint8_t)type);
	prop_dictionary_set_bool(d, "keep-filename", keep);
	prop_dictionary_set_bool(d, "eval-on-load", eval);
	// The result is saved first because the dictionary must be released on success and failure
	// alike.
	const int error = veriexec_file_add(curlwp_get(), d);
	prop_object_release(d);
	return error;
}

// An entry as the device reports it.
struct entry {
	// Set to what veriexec_convert returned. When it is not zero the other fields are still all
	// zero and say nothing about the file.
	int error;
	uint8_t type, status;
	char fptype[16];
	char file[64];
	uint8_t fp[64];
	// The length as reported, not the number of bytes copied: a fingerprint longer than 64 bytes
	// would be cut in fp but keep its full length here.
	size_t fplen;
};

entry
query(struct vnode *vp)
{
	entry e;
	// Zeroing first makes a key that is absent from the answer read as an empty string or 0, which
	// is what the tests for a dropped file name compare with.
	memset(&e, 0, sizeof(e));
	prop_dictionary_t d = prop_dictionary_create();
	e.error = veriexec_convert(vp, d);
	if (e.error == 0) {
		prop_dictionary_get_uint8(d, "entry-type", &e.type);
		prop_dictionary_get_uint8(d, "status", &e.status);
		// The nocopy getters return pointers into the dictionary, so both strings are copied into
		// the entry before the dictionary is released at the end.
		const char *s = nullptr;
		if (prop_dictionary_get_cstring_nocopy(d, "fp-type", &s))
			strlcpy(e.fptype, s, sizeof(e.fptype));
		if (prop_dictionary_get_cstring_nocopy(d, "file", &s))
			strlcpy(e.file, s, sizeof(e.file));
		// This is a borrowed reference that goes with the dictionary, so it is not released
		// separately.
		prop_data_t pd = (prop_data_t)prop_dictionary_get(d, "fp");
		if (pd != nullptr) {
			e.fplen = prop_data_size(pd);
			memcpy(e.fp, prop_data_data_nocopy(pd), e.fplen < 64 ? e.fplen : 64);
		}
	}
	prop_object_release(d);
	return e;
}

// The device's property lists: text in user memory, copy-outs mapped at a
// fixed place.
constexpr vaddr_t XML_IN = UBUF, XML_OUT = UBUF + 0x2000;

int
out_map(vsize_t size, vaddr_t *uva)
{
	// The window runs from UBUF+0x2000 up to the sysctl areas at UBUF+0x4000, so 0x2000 bytes is
	// the most that fits. Every copy-out gets the same address and overwrites the one before it.
	if (size > 0x2000)
		return ENOMEM;
	*uva = XML_OUT;
	return 0;
}

// The window is fixed and nothing was allocated for it, so there is nothing to undo. The text
// stays readable after the ioctl for the same reason.
void
out_unmap(vaddr_t, vsize_t)
{
}

// An ioctl with a property list of the text given (the dictionary body).
int
dev_ioctl(u_long cmd, const char *body, int flags, struct prop_xml_ref *out = nullptr)
{
	char xml[1024];
	// The body and its wrapper must fit in 1024 bytes; snprintf would cut a longer text and the
	// kernel would be handed an incomplete property list.
	snprintf(xml, sizeof(xml),
	    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
	    "%s\n</plist>\n", body);
	// The length includes the terminating NUL, so the text arrives in user memory as a complete
	// string.
	const size_t n = strlen(xml) + 1;
	memcpy(ukva(XML_IN), xml, n);
	// The reference itself is kernel memory, as a driver sees it after the generic ioctl code has
	// copied it in, while the text it points to is at a user address.
	struct prop_xml_ref ref = {(uint32_t)XML_IN, (uint32_t)n};
	// These hooks replace the kernel's way of finding user address space for an answer, so they
	// must be in place before the ioctl runs.
	prop_copyout_vmops.pcv_map = out_map;
	prop_copyout_vmops.pcv_unmap = out_unmap;
	// The driver is called directly, so the device need not be open, and flags alone decides
	// whether the caller counts as reader or writer.
	const int error = veriexec_cdevsw.d_ioctl(0, cmd, &ref, flags, curlwp_get());
	// Copied back on failure too, so out means something only when the returned error is 0.
	if (out != nullptr)
		*out = ref;
	return error;
}

// A child's number under a path, by name, through a query from the kernel.
int
child_num(const int *path, u_int len, const char *name)
{
	// Static, so every call overwrites the previous listing; the function returns a number and no
	// pointer into it.
	static struct sysctlnode nodes[128];
	int n[CTL_MAXNAME];
	memcpy(n, path, len * sizeof(int));
	// Appending CTL_QUERY to a node's path asks for its children instead of its value. The extra
	// element means len must be smaller than CTL_MAXNAME.
	n[len] = CTL_QUERY;
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	// A query has to state the version of struct sysctlnode that the caller understands.
	q.sysctl_flags = SYSCTL_VERSION;
	size_t sz = sizeof(nodes);
	if (old_sysctl(n, len + 1, nodes, &sz, &q, sizeof(q), nullptr) != 0)
		return -1;
	// The call has replaced sz with the number of bytes returned, so the loop stops at the nodes
	// really filled in. A failed query and a name that is not there both give -1.
	for (size_t i = 0; i < sz / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, name) == 0)
			return nodes[i].sysctl_num;
	return -1;
}

constexpr vaddr_t S_NAME = UBUF + 0x4000, S_OLDLEN = UBUF + 0x4800, S_OLD = UBUF + 0x5000,
                  S_NEW = UBUF + 0x6000;

// A request as a program makes it, old and new mirrored into user pages.
int
usysctl(const int *name, u_int namelen, void *old, size_t *oldlen, const void *nw, size_t newlen)
{
	memcpy(ukva(S_NAME), name, namelen * sizeof(int));
	// The length is stored as 32 bits to match the 32-bit user addresses and sizes in the system
	// call's arguments.
	if (oldlen != nullptr)
		*(uint32_t *)ukva(S_OLDLEN) = (uint32_t)*oldlen;
	if (nw != nullptr)
		memcpy(ukva(S_NEW), nw, newlen);
	// Filling the page with 0xee keeps stale bytes from an earlier request from passing for an
	// answer.
	memset(ukva(S_OLD), 0xee, 0x1000);
	struct sys___sysctl_args a = {(uint32_t)S_NAME, namelen,
	    old != nullptr ? (uint32_t)S_OLD : 0, oldlen != nullptr ? (uint32_t)S_OLDLEN : 0,
	    nw != nullptr ? (uint32_t)S_NEW : 0, (uint32_t)newlen};
	register_t rv[2] = {};
	const int error = sys___sysctl(curlwp_get(), &a, rv);
	if (oldlen != nullptr) {
		// The copy uses the caller's own buffer size and must come before *oldlen is replaced. The
		// kernel may report a larger size than the buffer: asked with 36 bytes for a 37-byte list,
		// a copy by the new length would overrun. Bytes past the answer hold the 0xee fill.
		if (old != nullptr)
			memcpy(old, ukva(S_OLD), *oldlen < 0x1000 ? *oldlen : 0x1000);
		*oldlen = *(uint32_t *)ukva(S_OLDLEN);
	}
	return error;
}

} // namespace

KTEST(veriexec, an_entry_needs_a_regular_file_a_known_method_and_a_digest_of_its_length)
{
	boot();
	// Holds only while no entry has been loaded, so this test needs verified exec in its freshly
	// started state.
	KT_EXPECT_EQ(veriexec_bypass, 1);
	KT_ASSERT(mkfile("/f", 5000) != nullptr);
	u_int i = 0;
	// One byte more than the longest digest, because the case of 65 bytes for SHA512 really reads
	// that many.
	uint8_t big[65];
	memset(big, 0, sizeof(big));
	// The first 32 bytes are the right SHA256 digest, so the cases with a bad type bit have
	// nothing else wrong with them.
	memcpy(big, SHA256_5000, 32);
	static const struct {
		const char *file, *fptype;
		size_t fplen;
		int type;
		int error;
	} cases[] = {
	    {nullptr, "SHA256", 32, NO_TYPE, EINVAL},
	    {"/missing", "SHA256", 32, NO_TYPE, ENOENT},
	    {"/", "SHA256", 32, NO_TYPE, EBADF},
	    {"/f", nullptr, 32, NO_TYPE, EOPNOTSUPP},
	    {"/f", "SHA255", 32, NO_TYPE, EOPNOTSUPP},
	    {"/f", "SHA256", 31, NO_TYPE, EINVAL},
	    {"/f", "SHA256", 33, NO_TYPE, EINVAL},
	    {"/f", "SHA256", 0, NO_TYPE, EINVAL},
	    {"/f", "MD5", 15, NO_TYPE, EINVAL},
	    {"/f", "MD5", 17, NO_TYPE, EINVAL},
	    {"/f", "SHA512", 63, NO_TYPE, EINVAL},
	    {"/f", "SHA512", 65, NO_TYPE, EINVAL},
	    {"/f", "SHA256", 32, 0x08, EINVAL},
	    {"/f", "SHA256", 32, 0x20, EINVAL},
	    {"/f", "SHA256", 32, 0x80, EINVAL},
	};
	for (const auto &c : cases) {
		// A length of 0 in the table stands for no fp key at all, not for an empty fingerprint.
		KT_EXPECT_EQ(load(c.file, c.fptype, c.fplen != 0 ? big : nullptr, c.fplen, c.type), c.error);
		i++;
	}
	struct vnode *vp = nullptr;
	KT_ASSERT_EQ(namei_simple_kernel("/f", NSM_NOFOLLOW_NOEMULROOT, &vp), 0);
	// Nothing of a refused entry stays, and the checks are still bypassed.
	KT_EXPECT(!veriexec_lookup(vp));
	KT_EXPECT_EQ(veriexec_bypass, 1);
	KT_EXPECT_EQ(query(vp).error, ENOENT);

	// The fingerprint as data, not as a string of the right length.
	prop_dictionary_t d = prop_dictionary_create();
	prop_dictionary_set_cstring(d, "file", "/f");
	prop_dictionary_set_cstring(d, "fp-type", "MD5");
	// Sixteen characters, exactly the length of an MD5 digest, so the refusal must come from the
	// kind of object and not from its size.
	prop_dictionary_set_cstring(d, "fp", "0123456789abcdef");
	KT_EXPECT_EQ(veriexec_file_add(curlwp_get(), d), EINVAL);
	prop_object_release(d);
	KT_EXPECT(!veriexec_lookup(vp));

	// Method names are matched without case; every legal type bit is kept.
	KT_EXPECT_EQ(load("/f", "sha256", SHA256_5000, 32, 0x17), 0);
	KT_EXPECT(veriexec_lookup(vp));
	// The first accepted entry switches the bypass off; the refused ones above did not.
	KT_EXPECT_EQ(veriexec_bypass, 0);
	entry e = query(vp);
	KT_EXPECT_EQ(e.error, 0);
	KT_EXPECT_EQ(e.type, 0x17);
	KT_EXPECT_EQ(e.status, FINGERPRINT_VALID);
	// The name reported is the registered spelling, although the entry was loaded as "sha256".
	KT_EXPECT_STREQ(e.fptype, "SHA256");
	KT_EXPECT_STREQ(e.file, "/f");
	KT_EXPECT_EQ(e.fplen, 32u);
	KT_EXPECT_EQ(memcmp(e.fp, SHA256_5000, 32), 0);

	// A second entry for the file is ignored: the first one stays.
	uint8_t other[16];
	memset(other, 0x5a, sizeof(other));
	// The call still returns 0, so a caller cannot tell from the result that its entry was
	// ignored; the query below is what shows it.
	KT_EXPECT_EQ(load("/f", "MD5", other, 16, VERIEXEC_FILE), 0);
	e = query(vp);
	KT_EXPECT_STREQ(e.fptype, "SHA256");
	KT_EXPECT_EQ(e.type, 0x17);

	// New methods: all their parts are needed, names are unique without case,
	// and the list keeps the order of registration.
	auto init = [](void *) {};
	// The lambdas capture nothing, which is what lets them convert to the plain function pointers
	// the method table takes.
	auto update = [](void *, const uint8_t *, size_t) {};
	auto final = [](uint8_t *, void *) {};
	KT_EXPECT_EQ(veriexec_fpops_add(nullptr, 4, 4, init, update, final), EFAULT);
	KT_EXPECT_EQ(veriexec_fpops_add("X1", 0, 4, init, update, final), EFAULT);
	KT_EXPECT_EQ(veriexec_fpops_add("X1", 4, 0, init, update, final), EFAULT);
	KT_EXPECT_EQ(veriexec_fpops_add("X1", 4, 4, nullptr, update, final), EFAULT);
	KT_EXPECT_EQ(veriexec_fpops_add("X1", 4, 4, init, nullptr, final), EFAULT);
	KT_EXPECT_EQ(veriexec_fpops_add("X1", 4, 4, init, update, nullptr), EFAULT);
	KT_EXPECT_EQ(veriexec_fpops_add("md5", 4, 4, init, update, final), EEXIST);
	// Succeeds only if none of the refused calls above left an X1 behind, since a name already in
	// the list gives EEXIST.
	KT_EXPECT_EQ(veriexec_fpops_add("X1", 4, 4, init, update, final), 0);
	KT_EXPECT_EQ(veriexec_fpops_add("x1", 4, 4, init, update, final), EEXIST);
	vrele(vp);
}

KTEST(veriexec, every_method_matches_its_digest_and_not_one_a_byte_off)
{
	boot();
	static const struct {
		const char *name;
		const uint8_t *fp;
		size_t len;
	} methods[] = {
	    {"RMD160", RMD160_5000, 20}, {"SHA256", SHA256_5000, 32}, {"SHA384", SHA384_5000, 48},
	    {"SHA512", SHA512_5000, 64}, {"SHA1", SHA1_5000, 20},     {"MD5", MD5_5000, 16},
	};
	int n = 0;
	for (const auto &m : methods) {
		// The digest as given, its first byte off and its last byte off.
		for (int off = -1; off <= 1; off++) {
			char p[32];
			// Every variant gets its own file, /m0 to /m17, because a second entry for the same
			// file would be ignored and the first verdict would remain.
			snprintf(p, sizeof(p), "/m%d", n++);
			struct vnode *vp = mkfile(p, 5000);
			KT_ASSERT(vp != nullptr);
			uint8_t fp[64];
			memcpy(fp, m.fp, m.len);
			// An exclusive or with a non-zero mask always changes the byte, whatever the digest:
			// SHA256's first byte goes from 0x34 to 0x35 and its last from 0xfb to 0x7b.
			if (off < 0)
				fp[0] ^= 0x01;
			else if (off > 0)
				fp[m.len - 1] ^= 0x80;
			// Loading succeeds for the altered digests as well. The mismatch is recorded in the
			// status and is left for the later checks to act on.
			KT_EXPECT_EQ(load(p, m.name, fp, m.len), 0);
			entry e = query(vp);
			KT_EXPECT_EQ(e.error, 0);
			KT_EXPECT_STREQ(e.fptype, m.name);
			KT_EXPECT_EQ(e.fplen, m.len);
			KT_EXPECT_EQ(memcmp(e.fp, fp, m.len), 0);
			// load left entry-type out, so this is the type an entry gets by default.
			KT_EXPECT_EQ(e.type, VERIEXEC_DIRECT);
			KT_EXPECT_EQ(e.status, off == 0 ? FINGERPRINT_VALID : FINGERPRINT_NOMATCH);
			vrele(vp);
		}
	}
	// A page exactly, and an empty file.
	struct vnode *page = mkfile("/page", 4096);
	struct vnode *empty = mkfile("/empty", 0);
	KT_ASSERT(page != nullptr && empty != nullptr);
	KT_EXPECT_EQ(load("/page", "SHA256", SHA256_4096, 32), 0);
	KT_EXPECT_EQ(query(page).status, FINGERPRINT_VALID);
	KT_EXPECT_EQ(load("/empty", "SHA256", SHA256_EMPTY, 32), 0);
	KT_EXPECT_EQ(query(empty).status, FINGERPRINT_VALID);

	// Without evaluation at load the status waits for the first check, and
	// without keep-filename no name is reported.
	struct vnode *lazy = mkfile("/lazy", 5000);
	KT_ASSERT(lazy != nullptr);
	KT_EXPECT_EQ(load("/lazy", "SHA256", SHA256_5000, 32, NO_TYPE, false, false), 0);
	entry e = query(lazy);
	KT_EXPECT_EQ(e.status, FINGERPRINT_NOTEVAL);
	KT_EXPECT_STREQ(e.file, "");
	bool found = false;
	// This first check computes the digest and stores the verdict, which the query two lines below
	// then sees.
	KT_EXPECT_EQ(veriexec_verify(curlwp_get(), lazy, "/lazy", VERIEXEC_DIRECT, &found), 0);
	KT_EXPECT(found);
	KT_EXPECT_EQ(query(lazy).status, FINGERPRINT_VALID);

	// The dump lists the entries that kept their names: 18 methods' files,
	// the page and the empty file.
	prop_array_t a = prop_array_create();
	KT_EXPECT_EQ(veriexec_dump(curlwp_get(), a), 0);
	// Six methods times three variants make 18, plus two is 20; /lazy would be the 21st but kept
	// no name. The exact number also depends on no named entry being present when the test starts.
	KT_EXPECT_EQ(prop_array_count(a), 20u);
	prop_object_release(a);
	vrele(page);
	vrele(empty);
	vrele(lazy);
}

KTEST(veriexec, each_strictness_level_lets_through_what_it_should)
{
	boot();
	struct lwp *l = curlwp_get();
	uint8_t bad[32];
	memcpy(bad, SHA256_5000, 32);
	bad[7] ^= 0x10;
	for (int level = VERIEXEC_LEARNING; level <= VERIEXEC_LOCKDOWN; level++) {
		// The level left by the previous round would apply to the set-up too, so files are made
		// and entries loaded in learning mode and the level is raised afterwards.
		veriexec_strict = VERIEXEC_LEARNING;
		char good_p[16], bad_p[16], open_p[16], plain_p[16], to_p[16];
		// Paths carry the level, such as /g2 and /b2, so a round never meets files or entries that
		// an earlier one renamed, removed or marked.
		snprintf(good_p, sizeof(good_p), "/g%d", level);
		snprintf(bad_p, sizeof(bad_p), "/b%d", level);
		snprintf(open_p, sizeof(open_p), "/o%d", level);
		snprintf(plain_p, sizeof(plain_p), "/p%d", level);
		snprintf(to_p, sizeof(to_p), "/t%d", level);
		struct vnode *good = mkfile(good_p, 5000), *badv = mkfile(bad_p, 5000),
		             *openv = mkfile(open_p, 5000), *plain = mkfile(plain_p, 5000),
		             *to = mkfile(to_p, 5000);
		KT_ASSERT(good != nullptr && badv != nullptr && openv != nullptr && plain != nullptr &&
		          to != nullptr);
		KT_ASSERT_EQ(load(good_p, "SHA256", SHA256_5000, 32), 0);
		KT_ASSERT_EQ(load(bad_p, "SHA256", bad, 32), 0);
		KT_ASSERT_EQ(load(open_p, "SHA256", SHA256_5000, 32, VERIEXEC_FILE | VERIEXEC_DIRECT),
		             0);
		KT_ASSERT_EQ(load(to_p, "SHA256", SHA256_5000, 32), 0);
		veriexec_strict = level;
		// The levels are ordered and each keeps the denials of those below it. At VERIEXEC_IPS,
		// for example, ids and ips are true and lockdown is false, so an expectation written with
		// ips starts to deny there.
		const bool ids = level >= VERIEXEC_IDS, ips = level >= VERIEXEC_IPS,
		           lockdown = level >= VERIEXEC_LOCKDOWN;

		bool found = false;
		KT_EXPECT_EQ(veriexec_verify(l, good, good_p, VERIEXEC_DIRECT, &found), 0);
		KT_EXPECT(found);
		// found tells whether the file has an entry, not whether the check passed: it is true here
		// even when the result is EPERM.
		KT_EXPECT_EQ(veriexec_verify(l, badv, bad_p, VERIEXEC_DIRECT, &found), ids ? EPERM : 0);
		KT_EXPECT(found);
		KT_EXPECT_EQ(veriexec_verify(l, plain, plain_p, VERIEXEC_DIRECT, &found),
		             ips ? EPERM : 0);
		KT_EXPECT(!found);
		// The same file without an entry is treated more mildly when it is merely read: running it
		// is denied from IPS on, reading it only in lockdown.
		KT_EXPECT_EQ(veriexec_verify(l, plain, plain_p, VERIEXEC_FILE, &found),
		             lockdown ? EPERM : 0);
		// An entry for direct execution only, asked for an interpreter's use.
		KT_EXPECT_EQ(veriexec_verify(l, good, good_p, VERIEXEC_INDIRECT, &found),
		             ips ? EPERM : 0);

		// Opening: a new file, a monitored file for reading and for writing.
		KT_EXPECT_EQ(veriexec_openchk(l, nullptr, "/new", O_CREAT), lockdown ? EPERM : 0);
		// A null vnode means the file does not exist. Without O_CREAT nothing would be created, so
		// even lockdown has no reason to object.
		KT_EXPECT_EQ(veriexec_openchk(l, nullptr, "/new", 0), 0);
		// This entry includes VERIEXEC_FILE, so reading is allowed at all levels, unlike the entry
		// for direct execution two lines below.
		KT_EXPECT_EQ(veriexec_openchk(l, openv, open_p, FREAD), 0);
		KT_EXPECT_EQ(veriexec_openchk(l, plain, plain_p, FREAD), lockdown ? EPERM : 0);
		KT_EXPECT_EQ(veriexec_openchk(l, good, good_p, FREAD), ips ? EPERM : 0);
		// Establishes that the entry is valid beforehand, so that the change of status after the
		// write check can be put down to that check.
		KT_EXPECT_EQ(query(openv).status, FINGERPRINT_VALID);
		KT_EXPECT_EQ(veriexec_openchk(l, openv, open_p, FREAD | FWRITE), ips ? EPERM : 0);
		// A write allowed makes the entry be evaluated again.
		KT_EXPECT_EQ(query(openv).status, ips ? FINGERPRINT_VALID : FINGERPRINT_NOTEVAL);
		// O_TRUNC without FWRITE counts as a write, since truncation changes the contents.
		KT_EXPECT_EQ(veriexec_openchk(l, openv, open_p, FREAD | O_TRUNC), ips ? EPERM : 0);

		// The file system: unmounting with monitored files on it.
		KT_EXPECT_EQ(veriexec_unmountchk(good->v_mount), ips ? EPERM : 0);

		// Renaming.
		KT_EXPECT_EQ(veriexec_renamechk(l, plain, plain_p, nullptr, "/x"),
		             lockdown ? EPERM : 0);
		// Just the check runs and no file is renamed, but an allowed check already updates the
		// table: below IPS the entry loses its file name. Calls to these functions are therefore
		// not free of side effects, and their order in this round matters.
		KT_EXPECT_EQ(veriexec_renamechk(l, good, good_p, plain, plain_p), ips ? EPERM : 0);
		if (!ips)
			KT_EXPECT_STREQ(query(good).file, "");
		KT_EXPECT_EQ(veriexec_renamechk(l, plain, plain_p, to, to_p), ips ? EPERM : 0);
		// A monitored file renamed over goes out of the table.
		KT_EXPECT_EQ(veriexec_lookup(to), ips);

		// Removing.
		KT_EXPECT_EQ(veriexec_removechk(l, plain, plain_p), lockdown ? EPERM : 0);
		// Removing a monitored file is denied from IDS on, one level earlier than renaming it.
		// Where the check allows it, the entry is dropped at once.
		KT_EXPECT_EQ(veriexec_removechk(l, badv, bad_p), ids ? EPERM : 0);
		KT_EXPECT_EQ(veriexec_lookup(badv), ids);

		vrele(good);
		vrele(badv);
		vrele(openv);
		vrele(plain);
		vrele(to);
	}
}

KTEST(veriexec, untrusted_entries_are_evaluated_at_every_check_and_purges_forget)
{
	boot();
	struct lwp *l = curlwp_get();
	struct vnode *u = mkfile("/u", 5000), *t = mkfile("/t", 5000);
	KT_ASSERT(u != nullptr && t != nullptr);
	// The last argument asks for no evaluation at load, which makes the valid status found below
	// the effect of VERIEXEC_UNTRUSTED alone.
	KT_ASSERT_EQ(load("/u", "SHA256", SHA256_5000, 32, VERIEXEC_UNTRUSTED | VERIEXEC_DIRECT,
	                  true, false), 0);
	KT_ASSERT_EQ(load("/t", "SHA256", SHA256_5000, 32), 0);
	// Untrusted entries are evaluated at load even when not asked to.
	KT_EXPECT_EQ(query(u).status, FINGERPRINT_VALID);
	// IDS is the lowest level at which a mismatch is denied, so results from here on show what the
	// evaluation found.
	veriexec_strict = VERIEXEC_IDS;
	KT_EXPECT_EQ(veriexec_verify(l, u, "/u", VERIEXEC_DIRECT, nullptr), 0);
	KT_EXPECT_EQ(veriexec_verify(l, t, "/t", VERIEXEC_DIRECT, nullptr), 0);

	// Change the first byte of each file behind the checks' back (an open
	// for writing would make them forget on its own).
	veriexec_strict = VERIEXEC_LEARNING;
	// Differs from the first pattern byte, which is 3, so writing it really changes the digest.
	uint8_t zero = 0;
	// Writing through the vnode avoids the open check, which would have reset the status of both
	// entries and hidden the difference between them.
	KT_ASSERT_EQ(vn_rdwr(UIO_WRITE, u, &zero, 1, 0, UIO_SYSSPACE, 0, l->l_cred, nullptr, l), 0);
	KT_ASSERT_EQ(vn_rdwr(UIO_WRITE, t, &zero, 1, 0, UIO_SYSSPACE, 0, l->l_cred, nullptr, l), 0);
	veriexec_strict = VERIEXEC_IDS;
	KT_EXPECT_EQ(veriexec_verify(l, u, "/u", VERIEXEC_DIRECT, nullptr), EPERM);
	KT_EXPECT_EQ(query(u).status, FINGERPRINT_NOMATCH);
	// A trusted entry keeps its evaluation until a purge.
	KT_EXPECT_EQ(veriexec_verify(l, t, "/t", VERIEXEC_DIRECT, nullptr), 0);
	// The purge only discards the stored verdict. The entry stays, and the next check reads the
	// changed file and fails.
	veriexec_purge(t);
	KT_EXPECT_EQ(query(t).status, FINGERPRINT_NOTEVAL);
	KT_EXPECT_EQ(veriexec_verify(l, t, "/t", VERIEXEC_DIRECT, nullptr), EPERM);
	KT_EXPECT_EQ(query(t).status, FINGERPRINT_NOMATCH);
	vrele(u);
	vrele(t);
}

KTEST(veriexec, a_table_counts_its_entries_and_goes_as_a_whole)
{
	boot();
	struct lwp *l = curlwp_get();
	struct vnode *a = mkfile("/a", 5000), *b = mkfile("/b", 5000);
	KT_ASSERT(a != nullptr && b != nullptr);
	// Both files are on the same mount and so share one table.
	struct mount *mp = a->v_mount;
	KT_EXPECT_EQ(veriexec_file_delete(l, a), ENOENT);
	KT_EXPECT_EQ(veriexec_table_delete(l, mp), ENOENT);
	KT_ASSERT_EQ(load("/a", "SHA256", SHA256_5000, 32), 0);
	KT_ASSERT_EQ(load("/b", "SHA256", SHA256_5000, 32), 0);
	// In IPS mode a file system with monitored files stays mounted until the
	// last entry goes.
	veriexec_strict = VERIEXEC_IPS;
	KT_EXPECT_EQ(veriexec_unmountchk(mp), EPERM);
	KT_EXPECT_EQ(veriexec_file_delete(l, a), 0);
	KT_EXPECT(!veriexec_lookup(a));
	KT_EXPECT_EQ(veriexec_unmountchk(mp), EPERM);
	// A failed delete must not lower the count: /b is still monitored, so the unmount check right
	// after has to go on refusing.
	KT_EXPECT_EQ(veriexec_file_delete(l, a), ENOENT);
	KT_EXPECT_EQ(veriexec_unmountchk(mp), EPERM);
	KT_EXPECT_EQ(veriexec_file_delete(l, b), 0);
	KT_EXPECT_EQ(veriexec_unmountchk(mp), 0);
	veriexec_strict = VERIEXEC_LOCKDOWN;
	// Lockdown refuses the unmount even though no entry is left, while IPS has just allowed it.
	KT_EXPECT_EQ(veriexec_unmountchk(mp), EPERM);
	veriexec_strict = VERIEXEC_LEARNING;

	KT_ASSERT_EQ(load("/a", "SHA256", SHA256_5000, 32), 0);
	KT_EXPECT_EQ(veriexec_table_delete(l, mp), 0);
	KT_EXPECT(!veriexec_lookup(a));
	KT_EXPECT_EQ(veriexec_table_delete(l, mp), ENOENT);
	KT_ASSERT_EQ(load("/b", "SHA256", SHA256_5000, 32), 0);
	KT_EXPECT(veriexec_lookup(b));
	KT_EXPECT_EQ(veriexec_flush(l), 0);
	KT_EXPECT(!veriexec_lookup(b));
	// ENOENT shows that the flush removed the table itself and did not merely empty it.
	KT_EXPECT_EQ(veriexec_table_delete(l, mp), ENOENT);
	vrele(a);
	vrele(b);
}

KTEST(veriexec, the_device_loads_queries_deletes_and_flushes_for_the_superuser_only)
{
	boot();
	struct lwp *l = curlwp_get();
	const struct cdevsw *d = &veriexec_cdevsw;
	struct vnode *f = mkfile("/f", 5000), *g = mkfile("/g", 5000);
	KT_ASSERT(f != nullptr && g != nullptr);
	// One opener at a time.
	KT_EXPECT_EQ(d->d_open(0, FREAD, 0, l), 0);
	KT_EXPECT_EQ(d->d_open(0, FREAD, 0, l), EBUSY);
	KT_EXPECT_EQ(d->d_close(0, FREAD, 0, l), 0);
	KT_EXPECT_EQ(d->d_open(0, FREAD, 0, l), 0);
	KT_EXPECT_EQ(d->d_close(0, FREAD, 0, l), 0);
	// A second close in a row succeeds, and the open after it shows that the device is simply
	// closed, with no count gone wrong.
	KT_EXPECT_EQ(d->d_close(0, FREAD, 0, l), 0);
	KT_EXPECT_EQ(d->d_open(0, FREAD, 0, l), 0);
	KT_EXPECT_EQ(d->d_close(0, FREAD, 0, l), 0);
	KT_EXPECT_EQ(d->d_read(0, nullptr, 0), ENODEV);
	KT_EXPECT_EQ(d->d_write(0, nullptr, 0), ENODEV);
	KT_EXPECT_EQ(d->d_poll(0, POLLIN | POLLOUT | POLLPRI | POLLRDNORM, l),
	             (POLLIN | POLLOUT | POLLPRI | POLLRDNORM) & 0x45);
	KT_EXPECT_EQ(d->d_mmap(0, 0, 0), (paddr_t)-1);
	KT_EXPECT_EQ(d->d_kqfilter(0, nullptr), EINVAL);

	// The two bodies differ in more than the path: this one asks to keep the file name and load_g
	// does not, which decides what the dump lists later.
	const char *load_f = "<dict><key>file</key><string>/f</string>"
	    "<key>fp-type</key><string>SHA256</string>"
	    "<key>fp</key><data>NDmLhSl799nftZuNUR2Lu0SrI+iRVw5DleeHFHX8ivs=</data>"
	    "<key>keep-filename</key><true/></dict>";
	const char *load_g = "<dict><key>file</key><string>/g</string>"
	    "<key>fp-type</key><string>SHA256</string>"
	    "<key>fp</key><data>NDmLhSl799nftZuNUR2Lu0SrI+iRVw5DleeHFHX8ivs=</data></dict>";
	// Changing commands need writing, reading ones reading.
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_LOAD, load_f, FREAD), EPERM);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_QUERY, "<dict><key>file</key><string>/f</string></dict>",
	                       FWRITE), EPERM);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_DUMP, "<array/>", FWRITE), EPERM);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_DELETE, load_f, FREAD), EPERM);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_FLUSH, "<dict/>", FREAD), EPERM);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_TABLESIZE, "<dict/>", FREAD), EPERM);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_TABLESIZE, "<dict/>", FWRITE), 0);
	// Both access flags are given, so the refusal can only concern the unknown command.
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_LOAD + 0x10, "<dict/>", FREAD | FWRITE), ENODEV);
	KT_EXPECT(!veriexec_lookup(f));

	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_LOAD, load_f, FWRITE), 0);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_LOAD, load_g, FWRITE), 0);
	KT_EXPECT(veriexec_lookup(f));
	KT_EXPECT(veriexec_lookup(g));
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_LOAD, "<dict><key>fp-type</key><string>MD5</string></dict>",
	                       FWRITE), EINVAL);
	// An array where a dictionary is expected fails while the property list is read in, hence EIO
	// and not the EINVAL of a dictionary lacking its file.
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_LOAD, "<array/>", FWRITE), EIO);

	// A query's answer, as text in the caller's memory.
	struct prop_xml_ref out;
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_QUERY, "<dict><key>file</key><string>/f</string></dict>",
	                       FREAD, &out), 0);
	// The address is the one out_map hands out, which shows that the answer went through the
	// installed hooks.
	KT_EXPECT_EQ(out.pxr_text, (uint32_t)XML_OUT);
	KT_ASSERT(out.pxr_length > 0 && out.pxr_length < 0x2000);
	// The text must be examined before the next ioctl that answers, because that one writes to the
	// same window.
	const char *text = (const char *)ukva(XML_OUT);
	KT_EXPECT(strstr(text, "<key>fp-type</key>") != nullptr);
	KT_EXPECT(strstr(text, "<string>SHA256</string>") != nullptr);
	KT_EXPECT(strstr(text, "NDmLhSl799nftZuNUR2Lu0SrI+iRVw5DleeHFHX8ivs=") != nullptr);
	KT_EXPECT(strstr(text, "<string>/f</string>") != nullptr);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_QUERY, "<dict><key>file</key><string>/none</string></dict>",
	                       FREAD), ENOENT);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_QUERY, "<dict/>", FREAD), EINVAL);
	// The dump: the entries that kept their names.
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_DUMP, "<array/>", FREAD, &out), 0);
	text = (const char *)ukva(XML_OUT);
	KT_EXPECT(strstr(text, "<string>/f</string>") != nullptr);
	KT_EXPECT(strstr(text, "<string>/g</string>") == nullptr);

	// Deleting a file's entry, then a file system's table by its directory.
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_DELETE, "<dict/>", FWRITE), EINVAL);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_DELETE, "<dict><key>file</key><string>/none</string></dict>",
	                       FWRITE), ENOENT);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_DELETE, "<dict><key>file</key><string>/f</string></dict>",
	                       FWRITE), 0);
	KT_EXPECT(!veriexec_lookup(f));
	KT_EXPECT(veriexec_lookup(g));
	// Naming a directory drops the whole table of its file system, so /g loses its entry without
	// being mentioned.
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_DELETE, "<dict><key>file</key><string>/</string></dict>",
	                       FWRITE), 0);
	KT_EXPECT(!veriexec_lookup(g));
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_LOAD, load_g, FWRITE), 0);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_FLUSH, "<dict/>", FWRITE), 0);
	KT_EXPECT(!veriexec_lookup(g));

	// Strict mode freezes the tables; reading goes on.
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_LOAD, load_g, FWRITE), 0);
	// The tables must be filled before this line, because loading through the device is refused
	// from IDS on.
	veriexec_strict = VERIEXEC_IDS;
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_LOAD, load_f, FWRITE), EPERM);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_FLUSH, "<dict/>", FWRITE), EPERM);
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_TABLESIZE, "<dict/>", FWRITE), EPERM);
	KT_EXPECT(!veriexec_lookup(f));
	KT_EXPECT(veriexec_lookup(g));
	KT_EXPECT_EQ(dev_ioctl(VERIEXEC_DUMP, "<array/>", FREAD), 0);

	// Only the superuser opens it.
	tmpfs_env_become(100, 100);
	// The device was closed above, so the refusal comes from the credentials and cannot be EBUSY.
	// This comes last because the earlier steps rely on the superuser's rights.
	KT_EXPECT_EQ(d->d_open(0, FREAD, 0, curlwp_get()), EPERM);
	vrele(f);
	vrele(g);
}

KTEST(veriexec, the_sysctl_nodes_list_the_methods_count_entries_and_strictness_only_rises)
{
	boot();
	const int kern[1] = {CTL_KERN};
	// Node numbers are looked up by name, one level at a time, as the test assumes no fixed
	// numbers below CTL_KERN.
	const int v = child_num(kern, 1, "veriexec");
	KT_ASSERT(v >= 0);
	const int vpath[2] = {CTL_KERN, v};
	const int strict = child_num(vpath, 2, "strict"), verbose = child_num(vpath, 2, "verbose"),
	          algs = child_num(vpath, 2, "algorithms"), count = child_num(vpath, 2, "count");
	KT_ASSERT(strict >= 0 && verbose >= 0 && algs >= 0 && count >= 0);

	// The methods in the order they came, one space apart.
	const char *want = "RMD160 SHA256 SHA384 SHA512 SHA1 MD5";
	// 36 characters and the NUL make 37 bytes. The calls below ask for the size with no buffer,
	// then try 36 bytes, which fails with ENOMEM, and then exactly 37.
	const size_t wl = strlen(want) + 1;
	const int a[3] = {CTL_KERN, v, algs};
	char buf[128];
	size_t len = 0;
	KT_EXPECT_EQ(usysctl(a, 3, nullptr, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, wl);
	len = wl - 1;
	KT_EXPECT_EQ(usysctl(a, 3, buf, &len, nullptr, 0), ENOMEM);
	len = wl;
	KT_EXPECT_EQ(usysctl(a, 3, buf, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, wl);
	KT_EXPECT_STREQ(buf, want);
	KT_EXPECT_EQ(usysctl(a, 3, nullptr, nullptr, "X", 2), EPERM);
	// A new method joins the list; the list grows past its first 64 bytes.
	auto init = [](void *) {};
	auto update = [](void *, const uint8_t *, size_t) {};
	auto final = [](uint8_t *, void *) {};
	KT_ASSERT_EQ(veriexec_fpops_add("A-METHOD-WITH-A-LONG-NAME", 4, 4, init, update, final), 0);
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(a, 3, buf, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(buf, "RMD160 SHA256 SHA384 SHA512 SHA1 MD5 A-METHOD-WITH-A-LONG-NAME");

	// Strictness: read, raised, never lowered.
	const int st[3] = {CTL_KERN, v, strict};
	// Starts at a value that is not a level, so a read that stored nothing would be noticed.
	int val = -1;
	len = sizeof(val);
	KT_EXPECT_EQ(usysctl(st, 3, &val, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(val, 0);
	const int one = 1, zero = 0, three = 3;
	KT_EXPECT_EQ(usysctl(st, 3, nullptr, nullptr, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(veriexec_strict, 1);
	// Setting the current level again is accepted; only a lower value is refused, and a rise may
	// skip levels, as from 1 to 3 below.
	KT_EXPECT_EQ(usysctl(st, 3, nullptr, nullptr, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(usysctl(st, 3, nullptr, nullptr, &zero, sizeof(zero)), EPERM);
	KT_EXPECT_EQ(veriexec_strict, 1);
	KT_EXPECT_EQ(usysctl(st, 3, nullptr, nullptr, &three, sizeof(three)), 0);
	KT_EXPECT_EQ(veriexec_strict, 3);
	len = sizeof(val);
	KT_EXPECT_EQ(usysctl(st, 3, &val, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(val, 3);
	// Assigning the variable directly gets round the rule in the sysctl handler, which would
	// answer EPERM to this.
	veriexec_strict = 0;
	const int vb[3] = {CTL_KERN, v, verbose};
	const int two = 2;
	KT_EXPECT_EQ(usysctl(vb, 3, nullptr, nullptr, &two, sizeof(two)), 0);
	KT_EXPECT_EQ(veriexec_verbose, 2);
	veriexec_verbose = 0;

	// A table's node per file system with monitored files: where, what, how
	// many.
	const int cpath[3] = {CTL_KERN, v, count};
	// No table node exists until a file system gets its first entry, so nothing may have been
	// loaded before this point.
	KT_EXPECT_EQ(child_num(cpath, 3, "table0"), -1);
	struct vnode *f = mkfile("/f", 5000), *g = mkfile("/g", 5000);
	KT_ASSERT(f != nullptr && g != nullptr);
	KT_ASSERT_EQ(load("/f", "SHA256", SHA256_5000, 32), 0);
	KT_ASSERT_EQ(load("/g", "SHA256", SHA256_5000, 32), 0);
	const int t = child_num(cpath, 3, "table0");
	KT_ASSERT(t >= 0);
	const int tpath[4] = {CTL_KERN, v, count, t};
	const int ne[5] = {CTL_KERN, v, count, t, child_num(tpath, 4, "nentries")};
	uint64_t n = 0;
	len = sizeof(n);
	KT_EXPECT_EQ(usysctl(ne, 5, &n, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(n, 2u);
	KT_EXPECT_EQ(veriexec_file_delete(curlwp_get(), f), 0);
	// Each call replaces len with the size returned, so it is set again before the next one.
	len = sizeof(n);
	KT_EXPECT_EQ(usysctl(ne, 5, &n, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(n, 1u);
	const int mp[5] = {CTL_KERN, v, count, t, child_num(tpath, 4, "mntpt")};
	const int fs[5] = {CTL_KERN, v, count, t, child_num(tpath, 4, "fstype")};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(mp, 5, buf, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(buf, f->v_mount->mnt_stat.f_mntonname);
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(fs, 5, buf, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(buf, "tmpfs");
	KT_EXPECT_EQ(usysctl(ne, 5, nullptr, nullptr, &n, sizeof(n)), EPERM);
	// The table goes, and its node with it; the next one is table1.
	KT_EXPECT_EQ(veriexec_table_delete(curlwp_get(), f->v_mount), 0);
	KT_EXPECT_EQ(child_num(cpath, 3, "table0"), -1);
	KT_ASSERT_EQ(load("/f", "SHA256", SHA256_5000, 32), 0);
	KT_EXPECT(child_num(cpath, 3, "table0") >= 0);
	vrele(f);
	vrele(g);
}

// Before any entry is loaded the checks are bypassed, but only in learning
// mode: a raised level applies at once.
KTEST(veriexec, the_bypass_before_the_first_entry_holds_only_in_learning_mode)
{
	boot();
	struct lwp *l = curlwp_get();
	struct vnode *f = mkfile("/f", 10), *g = mkfile("/g", 10);
	KT_ASSERT(f != nullptr && g != nullptr);
	// Everything below depends on no entry having been loaded yet.
	KT_ASSERT_EQ(veriexec_bypass, 1);
	for (int level = VERIEXEC_LEARNING; level <= VERIEXEC_LOCKDOWN; level++) {
		veriexec_strict = level;
		const bool ips = level >= VERIEXEC_IPS, lockdown = level >= VERIEXEC_LOCKDOWN;
		bool found = true;
		KT_EXPECT_EQ(veriexec_verify(l, f, "/f", VERIEXEC_DIRECT, &found), ips ? EPERM : 0);
		KT_EXPECT_EQ(veriexec_openchk(l, nullptr, "/new", O_CREAT), lockdown ? EPERM : 0);
		KT_EXPECT_EQ(veriexec_openchk(l, f, "/f", FREAD), lockdown ? EPERM : 0);
		KT_EXPECT_EQ(veriexec_removechk(l, f, "/f"), lockdown ? EPERM : 0);
		KT_EXPECT_EQ(veriexec_renamechk(l, f, "/f", g, "/g"), lockdown ? EPERM : 0);
		// With no monitored files on it the file system may still be unmounted in IPS mode, where
		// one with entries would be refused.
		KT_EXPECT_EQ(veriexec_unmountchk(f->v_mount), lockdown ? EPERM : 0);
	}
	veriexec_strict = VERIEXEC_LEARNING;
	vrele(f);
	vrele(g);
}

// Passing commands through to a device: denied from IPS mode on, left to
// the other listeners below it.
KTEST(veriexec, passing_commands_through_is_denied_from_ips_mode_on)
{
	boot();
	struct lwp *l = curlwp_get();
	for (int level = VERIEXEC_LEARNING; level <= VERIEXEC_LOCKDOWN; level++) {
		// The variable is simply changed between requests, which shows that the level is consulted
		// at every request and not fixed at start-up.
		veriexec_strict = level;
		KT_EXPECT_EQ(kauth_authorize_device(l->l_cred, KAUTH_DEVICE_RAWIO_PASSTHRU, nullptr,
		                                    nullptr, nullptr, nullptr),
		             level >= VERIEXEC_IPS ? EPERM : 0);
	}
	veriexec_strict = VERIEXEC_LEARNING;
}
