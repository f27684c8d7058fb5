// The kernel symbol table over tables taken from ARM objects: the
// synthetic file /dev/ksyms as readelf and nm read it, lookups by name and
// address, a module's table removed while the device is open.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/conf.h"
#include "sys/uio.h"
#include "sys/hw.h"
#include "sys/exec_elf.h"
#include "sys/ksyms.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "kern/subr_prf.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/module/ksyms_req.h"

extern const struct cdevsw ksyms_cdevsw;

namespace {

constexpr size_t OBJCAP = 64 * 1024;

struct table {
	char *obj;
	void *syms;
	size_t symsz;
	char *strs;
	size_t strsz;
};

// An object's symbol table and its strings (in kernel memory of their own,
// which the service keeps).
bool
load_obj(const char *name, table *t)
{
	// Zeroed, so that its pages are present when the host writes them.
	t->obj = (char *)kmem_zalloc(OBJCAP, KM_SLEEP);
	ksyms_req req = {name, t->obj, (uint32_t)OBJCAP, 0};
	if (hw_test_hook("ksyms_obj_read", (int64_t)(uintptr_t)&req) != 0)
		return false;
	const Elf32_Ehdr *eh = (const Elf32_Ehdr *)t->obj;
	const Elf32_Shdr *sh = (const Elf32_Shdr *)(t->obj + eh->e_shoff);
	for (int i = 0; i < eh->e_shnum; i++) {
		if (sh[i].sh_type != 2)
			continue;
		t->symsz = sh[i].sh_size;
		t->syms = kmem_alloc(t->symsz, KM_SLEEP);
		memcpy(t->syms, t->obj + sh[i].sh_offset, t->symsz);
		const Elf32_Shdr *ss = &sh[sh[i].sh_link];
		t->strsz = ss->sh_size;
		t->strs = (char *)kmem_alloc(t->strsz, KM_SLEEP);
		memcpy(t->strs, t->obj + ss->sh_offset, t->strsz);
		return true;
	}
	return false;
}

dev_t
ksyms_dev(int unit)
{
	return makedev(105, unit);
}

// A read of len bytes at off into buf: the bytes read.
size_t
rd(off_t off, void *buf, size_t len)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	if (ksyms_cdevsw.d_read(ksyms_dev(0), &uio, 0) != 0)
		return (size_t)-1;
	return len - (size_t)uio.uio_resid;
}

uint32_t
file_size(void)
{
	uint32_t size = 0;
	return ksyms_cdevsw.d_ioctl(ksyms_dev(0), KIOCGSIZE, &size, 0, nullptr) == 0 ? size : 0;
}

// The whole file through reads of 1000 bytes; checked by the host.
bool
check_dump(bool with_module, uint32_t *got)
{
	const uint32_t size = file_size();
	char *dump = (char *)kmem_alloc(size + 1000, KM_SLEEP);
	size_t n = 0, r;
	while ((r = rd((off_t)n, dump + n, 1000)) != 0 && r != (size_t)-1)
		n += r;
	*got = (uint32_t)n;
	ksyms_req req = {"ksyms.dump", dump, with_module ? 1u : 0u, (uint32_t)n};
	bool ok = n == size && hw_test_hook("ksyms_check", (int64_t)(uintptr_t)&req) == 0;
	kmem_free(dump, size + 1000);
	return ok;
}

table kern, mod;

bool
boot(void)
{
	proc_boot(true);
	ksyms_init();
	return load_obj("ksyms_kernel_obj.o", &kern) && load_obj("ksyms_module_obj.o", &mod);
}

// An ioctl with a name in user memory: the answer copied back.
int
ask(u_long cmd, const char *name, void *answer, size_t len)
{
	strlcpy((char *)ukva(UBASE), name, 256);
	struct ksyms_gsymbol kg = {(uint32_t)UBASE, (uint32_t)(UBASE + 256)};
	int error = ksyms_cdevsw.d_ioctl(ksyms_dev(0), cmd, &kg, 0, nullptr);
	if (error == 0)
		memcpy(answer, ukva(UBASE + 256), len);
	return error;
}

} // namespace

KTEST(ksyms, without_a_table_there_is_no_service)
{
	proc_boot(true);
	ksyms_init();
	unsigned long v;
	KT_EXPECT_EQ(ksyms_cdevsw.d_open(ksyms_dev(0), 1, 0, nullptr), ENXIO);
	KT_EXPECT_EQ(ksyms_getval(nullptr, "k_entry", &v, KSYMS_ANY), ENOENT);
	const char *m, *s;
	KT_EXPECT_EQ(ksyms_getname(&m, &s, 0, KSYMS_ANY), ENOENT);
	// The hosted kernel keeps the marker: its area was not filled.
	KT_EXPECT_EQ(strncmp(db_symtab, "|This is the symbol table!", 26), 0);
}

namespace {

char printed[512];
size_t nprinted;

void
keep_putc(int c)
{
	if (nprinted < sizeof(printed) - 1)
		printed[nprinted++] = (char)c;
	printed[nprinted] = '\0';
}

} // namespace

// A kernel table without its strings, or without its symbols, says what is
// missing and is not added.
KTEST(ksyms, a_kernel_table_missing_a_part_is_reported_and_not_added)
{
	KT_ASSERT(boot());
	struct {
		bool syms, strs;
		const char *said;
	} cases[] = {
	    {true, false, "ksyms: String table not found\nksyms: Perhaps the kernel is stripped?\n"},
	    {false, true, "ksyms: Symbol table not found\nksyms: Perhaps the kernel is stripped?\n"},
	    {false, false, "ksyms: Symbol table not found\nksyms: String table not found\n"
	                   "ksyms: Perhaps the kernel is stripped?\n"},
	};
	for (const auto &c : cases) {
		nprinted = 0;
		printed[0] = '\0';
		void (*saved)(int) = v_putc;
		v_putc = keep_putc;
		ksyms_addsyms_explicit(kern.obj, c.syms ? kern.syms : nullptr, kern.symsz,
		                       c.strs ? kern.strs : nullptr, kern.strsz);
		v_putc = saved;
		KT_EXPECT_STREQ(printed, c.said);
		KT_EXPECT_EQ(ksyms_cdevsw.d_open(ksyms_dev(0), 1, 0, nullptr), ENXIO);
		unsigned long v;
		KT_EXPECT_EQ(ksyms_getval(nullptr, "k_entry", &v, KSYMS_ANY), ENOENT);
	}
	KT_EXPECT_EQ(ksyms_verify(kern.syms, kern.strs), 1);
}

KTEST(ksyms, the_device_is_an_elf_file_readelf_reads)
{
	KT_ASSERT(boot());
	ksyms_addsyms_explicit(kern.obj, kern.syms, kern.symsz, kern.strs, kern.strsz);
	ksyms_modload("fxmod", mod.syms, mod.symsz, mod.strs, mod.strsz);
	KT_EXPECT_EQ(ksyms_cdevsw.d_open(ksyms_dev(1), 1, 0, nullptr), ENXIO);
	KT_ASSERT_EQ(ksyms_cdevsw.d_open(ksyms_dev(0), 1, 0, nullptr), 0);
	uint32_t got = 0;
	KT_EXPECT(check_dump(true, &got));
	KT_EXPECT_EQ(got, file_size());

	// 100 bytes at 300: the header's last 28, the first 72 symbol bytes.
	char part[100], whole[400];
	KT_ASSERT_EQ(rd(0, whole, sizeof(whole)), sizeof(whole));
	KT_EXPECT_EQ(rd(300, part, sizeof(part)), sizeof(part));
	KT_EXPECT_EQ(memcmp(part, whole + 300, sizeof(part)), 0);
	const Elf32_Sym *first = (const Elf32_Sym *)kern.syms;
	KT_EXPECT_EQ(memcmp(part + 28, first, 72), 0);
	KT_EXPECT_EQ(rd(file_size(), part, sizeof(part)), 0u);

	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	KT_EXPECT_EQ(ksyms_cdevsw.d_write(ksyms_dev(0), &uio, 0), EROFS);
	KT_EXPECT_EQ(ksyms_cdevsw.d_ioctl(ksyms_dev(0), 0x20006c09, &got, 0, nullptr), ENOTTY);
	KT_EXPECT_EQ(ksyms_cdevsw.d_close(ksyms_dev(0), 1, 0, nullptr), 0);
}

KTEST(ksyms, locals_are_found_only_when_asked_for)
{
	KT_ASSERT(boot());
	ksyms_addsyms_explicit(kern.obj, kern.syms, kern.symsz, kern.strs, kern.strsz);
	KT_ASSERT_EQ(ksyms_cdevsw.d_open(ksyms_dev(0), 1, 0, nullptr), 0);
	unsigned long v = 0, helper = 0;
	KT_EXPECT_EQ(ksyms_getval(nullptr, "k_local_helper", &v, KSYMS_EXTERN), ENOENT);
	KT_EXPECT_EQ(ksyms_getval(nullptr, "k_local_helper", &helper, KSYMS_ANY), 0);
	KT_EXPECT_EQ(ksyms_getval("zorvex", "k_absolute", &v, KSYMS_EXTERN), 0);
	KT_EXPECT_EQ(v, 0x1234u);
	uint32_t v32 = 0;
	KT_EXPECT_EQ(ask(KIOCGVALUE, "k_local_helper", &v32, sizeof(v32)), ENOENT);
	KT_EXPECT_EQ(ask(KIOCGVALUE, "k_absolute", &v32, sizeof(v32)), 0);
	KT_EXPECT_EQ(v32, 0x1234u);
	Elf32_Sym es;
	KT_EXPECT_EQ(ask(KIOCGSYMBOL, "k_local_helper", &es, sizeof(es)), 0);
	KT_EXPECT_EQ(es.st_value, helper);
	KT_EXPECT_EQ(es.st_info & 0xf, 2);	// a function
	KT_EXPECT_EQ(es.st_shndx, 4);

	// By address: the function at k_entry's value and a little after it.
	unsigned long entry = 0;
	KT_ASSERT_EQ(ksyms_getval(nullptr, "k_entry", &entry, KSYMS_EXTERN), 0);
	const char *m = nullptr, *s = nullptr;
	KT_EXPECT_EQ(ksyms_getname(&m, &s, entry + 2, KSYMS_PROC), 0);
	KT_EXPECT_STREQ(s, "k_entry");
	KT_EXPECT_STREQ(m, "zorvex");
	KT_EXPECT_EQ(ksyms_getname(&m, &s, entry + 2, KSYMS_PROC | KSYMS_EXACT), ENOENT);
	KT_EXPECT_EQ(ksyms_cdevsw.d_close(ksyms_dev(0), 1, 0, nullptr), 0);
}

KTEST(ksyms, a_module_unloaded_while_open_stays_readable_until_the_close)
{
	KT_ASSERT(boot());
	ksyms_addsyms_explicit(kern.obj, kern.syms, kern.symsz, kern.strs, kern.strsz);
	ksyms_modload("fxmod", mod.syms, mod.symsz, mod.strs, mod.strsz);
	KT_ASSERT_EQ(ksyms_cdevsw.d_open(ksyms_dev(0), 1, 0, nullptr), 0);
	const uint32_t both = file_size();
	unsigned long v;
	KT_EXPECT_EQ(ksyms_getval("fxmod", "m_function", &v, KSYMS_EXTERN), 0);
	ksyms_modunload("fxmod");
	KT_EXPECT_EQ(ksyms_getval(nullptr, "m_function", &v, KSYMS_EXTERN), ENOENT);
	KT_EXPECT(ksyms_get_mod("fxmod") == nullptr);
	KT_EXPECT_EQ(file_size(), both);
	uint32_t got = 0;
	KT_EXPECT(check_dump(true, &got));
	KT_EXPECT_EQ(ksyms_cdevsw.d_close(ksyms_dev(0), 1, 0, nullptr), 0);
	KT_ASSERT_EQ(ksyms_cdevsw.d_open(ksyms_dev(0), 1, 0, nullptr), 0);
	KT_EXPECT_LT(file_size(), both);
	KT_EXPECT(check_dump(false, &got));
	KT_EXPECT_EQ(ksyms_cdevsw.d_close(ksyms_dev(0), 1, 0, nullptr), 0);
}

KTEST(ksyms, the_kernel_table_from_a_whole_elf_image)
{
	KT_ASSERT(boot());
	ksyms_req req = {"ksyms_kernel_obj.o", kern.obj, (uint32_t)OBJCAP, 0};
	KT_ASSERT_EQ(hw_test_hook("ksyms_obj_read", (int64_t)(uintptr_t)&req), 0);
	unsigned long v;
	// Refused images register nothing.
	ksyms_addsyms_elf(0, kern.obj, kern.obj);
	ksyms_addsyms_elf((int)req.len, kern.obj + 2, kern.obj + req.len);
	char bad[64];
	memset(bad, 0, sizeof(bad));
	ksyms_addsyms_elf((int)sizeof(bad), bad, bad + sizeof(bad));
	KT_EXPECT_EQ(ksyms_getval(nullptr, "k_entry", &v, KSYMS_EXTERN), ENOENT);
	KT_EXPECT_EQ(ksyms_cdevsw.d_open(ksyms_dev(0), 1, 0, nullptr), ENXIO);

	ksyms_addsyms_elf((int)req.len, kern.obj, kern.obj + req.len);
	KT_EXPECT_EQ(ksyms_getval(nullptr, "k_absolute", &v, KSYMS_EXTERN), 0);
	KT_EXPECT_EQ(v, 0x1234u);
	KT_ASSERT_EQ(ksyms_cdevsw.d_open(ksyms_dev(0), 1, 0, nullptr), 0);
	uint32_t got = 0;
	KT_EXPECT(check_dump(false, &got));
	KT_EXPECT_EQ(ksyms_cdevsw.d_close(ksyms_dev(0), 1, 0, nullptr), 0);
}

namespace {

struct walked {
	int n;
	bool function, entry;
};

int
walk_one(const char *name, int, void *, uint32_t, int, void *arg)
{
	walked *w = (walked *)arg;
	w->n++;
	w->function |= strcmp(name, "m_function") == 0;
	w->entry |= strcmp(name, "k_entry") == 0;
	return 0;
}

} // namespace

// A walk by module name takes that table and no other; names that only
// begin or end like a table's take none.
KTEST(ksyms, a_walk_by_module_name_visits_that_table_alone)
{
	KT_ASSERT(boot());
	ksyms_addsyms_explicit(kern.obj, kern.syms, kern.symsz, kern.strs, kern.strsz);
	ksyms_modload("fxmod", mod.syms, mod.symsz, mod.strs, mod.strsz);
	walked k = {}, m = {};
	KT_EXPECT_EQ(ksyms_mod_foreach("zorvex", walk_one, &k), 0);
	KT_EXPECT_EQ(ksyms_mod_foreach("fxmod", walk_one, &m), 0);
	KT_EXPECT(k.n > 0 && k.entry && !k.function);
	KT_EXPECT(m.n > 0 && m.function && !m.entry);
	const struct {
		const char *name;
		int n;
	} cases[] = {{nullptr, k.n + m.n}, {"fxmo", 0}, {"fxmodx", 0}, {"zorvexx", 0}};
	for (const auto &c : cases) {
		walked w = {};
		KT_EXPECT_EQ(ksyms_mod_foreach(c.name, walk_one, &w), 0);
		KT_EXPECT_EQ(w.n, c.n);
	}
	ksyms_modunload("fxmod");
}

// Reads of a few bytes from every offset give the bytes of one whole read,
// across the header, each table's symbols and each table's strings.
KTEST(ksyms, short_reads_at_every_offset_match_the_whole_file)
{
	KT_ASSERT(boot());
	ksyms_addsyms_explicit(kern.obj, kern.syms, kern.symsz, kern.strs, kern.strsz);
	ksyms_modload("fxmod", mod.syms, mod.symsz, mod.strs, mod.strsz);
	KT_ASSERT_EQ(ksyms_cdevsw.d_open(ksyms_dev(0), 1, 0, nullptr), 0);
	const uint32_t size = file_size();
	KT_ASSERT(size > 0 && size < OBJCAP);
	char *whole = (char *)kmem_zalloc(size, KM_SLEEP);
	KT_ASSERT_EQ(rd(0, whole, size), (size_t)size);
	for (uint32_t off = 0; off < size; off++) {
		char piece[7];
		const size_t want = MIN((size_t)7, (size_t)(size - off));
		const size_t got = rd(off, piece, sizeof(piece));
		KT_EXPECT_EQ(got, want);
		if (got != want || memcmp(piece, whole + off, want) != 0) {
			KT_EXPECT_EQ(memcmp(piece, whole + off, want), 0);
			KT_EXPECT_EQ(off, 0u);
			break;
		}
	}
	// Past the end there is nothing, also with a read that would reach it.
	char piece[7];
	KT_EXPECT_EQ(rd(size, piece, sizeof(piece)), 0u);
	KT_EXPECT_EQ(rd(size + 100, piece, sizeof(piece)), 0u);
	kmem_free(whole, size);
	KT_EXPECT_EQ(ksyms_cdevsw.d_close(ksyms_dev(0), 1, 0, nullptr), 0);
}
