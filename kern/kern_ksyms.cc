// The kernel symbol table: the symbol tables of the kernel and of modules,
// sorted for lookups by name, searched by address, and offered to programs
// as one synthetic ELF file through /dev/ksyms.
//
// The hosted kernel is not an ARM ELF image, so the build leaves
// db_symtab holding its marker and the kernel itself has no symbols;
// tables come from ksyms_addsyms_explicit and ksyms_modload.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/conf.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/initstep.h"
#include "sys/exec_elf.h"
#include "sys/ksyms.h"
#include "lib/libkern/libkern.h"

// Collects symbol tables on one list, answers name and address queries from it, and serves it as a
// file. Tables enter through addsymtab, which filters and sorts the symbols, links the table and
// has ksyms_sizes_calc renumber the name offsets as if all string tables were one. The device's
// read function then only has to join a prepared header, the symbol arrays and the string arrays.
// ksyms_lock guards changes to the list, while some lookups run without it. An unload while the
// device is open just marks the table, and close frees it.
#define SYMTAB_FILLER "|This is the symbol table!"

// Twice the board's 1 MiB (SYMTAB_SPACE): the hosted image's names are
// the compiler's encoded C++ names, longer than the board's, and a large
// configuration (every filter and file system) passes 1 MiB with them. An
// instrumented build's checks add some 150 KiB of local symbols on top.
#ifdef ZORVEX_INSTRUMENTED
char db_symtab[3 * 1048576] = SYMTAB_FILLER;
#else
char db_symtab[2 * 1048576] = SYMTAB_FILLER;
#endif
int db_symtabsize = sizeof(db_symtab);

namespace {

enum : uint8_t {
	STB_LOCAL = 0,
	STB_GLOBAL = 1,
	STT_NOTYPE = 0,
	STT_OBJECT = 1,
	STT_FUNC = 2,
	STT_SECTION = 3,
	STT_FILE = 4,
};
enum : uint32_t {
	SHT_SYMTAB = 2,
	SHT_STRTAB = 3,
	SHT_NOBITS = 8,
	// Index of .bss in the synthetic file's own section table.
	SHN_BSS = 4,
	KSYMS_MAX_ID = 65536,
};

// The high four bits are the binding and the low four the type: 0x12 is a global function.
constexpr int
st_bind(uint8_t info)
{
	return info >> 4;
}

constexpr int
st_type(uint8_t info)
{
	return info & 0xf;
}

// The synthetic file's header.
struct ksyms_hdr {
	struct Elf32_Ehdr kh_ehdr;
	struct Elf32_Phdr kh_phdr;
	struct Elf32_Shdr kh_shdr[5];
	char kh_strtab[42];
	char kh_pad[2];
};
// An ELF header of 52 bytes, a program header of 32 and five section headers of 40 put kh_strtab
// at 284; 42 and 2 more bytes make 328, a multiple of 4 that keeps the following symbols aligned.
// ksyms_hdr_init writes some of these offsets as plain numbers, so a layout change must be made
// there too.
static_assert(sizeof(struct ksyms_hdr) == 328);
static_assert(__builtin_offsetof(struct ksyms_hdr, kh_shdr) == 84);
static_assert(__builtin_offsetof(struct ksyms_hdr, kh_strtab) == 284);

constexpr uint32_t HDRSZ = sizeof(struct ksyms_hdr);

TAILQ_HEAD(, ksyms_symtab) ksyms_symtabs = TAILQ_HEAD_INITIALIZER(ksyms_symtabs);
struct ksyms_symtab kernel_symtab;
struct ksyms_hdr ksyms_hdr;
kmutex_t ksyms_lock;
// False early in startup, when lock and unlock do nothing.
bool ksyms_lock_ready;
bool ksyms_initted;
// While set, unloaded tables stay listed, so file offsets do not shift under a reader.
bool ksyms_isopen;
int ksyms_symsz;
int ksyms_strsz;
// Longest name added so far, with its terminator. It never shrinks and sizes the name buffer in
// ksymsioctl.
int ksyms_maxlen;

void
lock(void)
{
	if (ksyms_lock_ready)
		mutex_enter(&ksyms_lock);
}

void
unlock(void)
{
	if (ksyms_lock_ready)
		mutex_exit(&ksyms_lock);
}

// st_name counts from the start of the joined string area, so the table's own offset is taken off
// again. With sd_usroffset 100, st_name 105 is byte 5 of sd_strstart.
const char *
sym_name(const struct ksyms_symtab *st, const struct Elf32_Sym *s)
{
	return st->sd_strstart + (s->st_name - (uint32_t)st->sd_usroffset);
}

// The string table the sort compares names in.
const char *sort_strings;

// Puts globals before all other bindings, then orders by name, as the binary search in findsym
// needs. It uses st_name unadjusted, so sorting must come before ksyms_sizes_calc shifts the
// offsets.
int
sym_cmp(const void *a, const void *b)
{
	const struct Elf32_Sym *sa = (const struct Elf32_Sym *)a;
	const struct Elf32_Sym *sb = (const struct Elf32_Sym *)b;
	const bool ga = st_bind(sa->st_info) == STB_GLOBAL;
	const bool gb = st_bind(sb->st_info) == STB_GLOBAL;
	if (ga != gb)
		return ga ? -1 : 1;
	return strcmp(sort_strings + sa->st_name, sort_strings + sb->st_name);
}

// Takes the identity fields from the given image and lays out the rest for the synthetic file. The
// sizes of the symbol and string sections are left zero until ksymsopen fills them in.
void
ksyms_hdr_init(const struct Elf32_Ehdr *eh)
{
	memset(&ksyms_hdr, 0, sizeof(ksyms_hdr));
	struct Elf32_Ehdr *h = &ksyms_hdr.kh_ehdr;
	memcpy(h->e_ident, eh->e_ident, sizeof(h->e_ident));
	h->e_type = eh->e_type;
	h->e_machine = eh->e_machine;
	h->e_version = eh->e_version;
	h->e_entry = eh->e_entry;
	h->e_flags = eh->e_flags;
	h->e_ehsize = eh->e_ehsize;
	h->e_phoff = 52;
	h->e_shoff = 84;
	h->e_phentsize = 32;
	h->e_phnum = 1;
	h->e_shentsize = 40;
	h->e_shnum = 5;
	h->e_shstrndx = 3;

	struct Elf32_Phdr *ph = &ksyms_hdr.kh_phdr;
	ph->p_type = 1;
	ph->p_memsz = 0xFFFFFFFFu;
	ph->p_flags = 7;

	struct Elf32_Shdr *sh = ksyms_hdr.kh_shdr;
	// The sh_name values are offsets into kh_strtab: after the leading zero byte, .symtab is at 1,
	// .strtab at 9, .shstrtab at 17 and .bss at 27. Entry 0 stays zero, as ELF requires.
	sh[1].sh_name = 1;
	sh[1].sh_type = SHT_SYMTAB;
	sh[1].sh_offset = HDRSZ;
	sh[1].sh_link = 2;
	sh[1].sh_addralign = 4;
	sh[1].sh_entsize = sizeof(struct Elf32_Sym);
	sh[2].sh_name = 9;
	sh[2].sh_type = SHT_STRTAB;
	sh[2].sh_addralign = 1;
	sh[3].sh_name = 17;
	sh[3].sh_type = SHT_STRTAB;
	sh[3].sh_offset = __builtin_offsetof(struct ksyms_hdr, kh_strtab);
	sh[3].sh_size = sizeof(ksyms_hdr.kh_strtab);
	sh[3].sh_addralign = 1;
	sh[4].sh_name = 27;
	sh[4].sh_type = SHT_NOBITS;
	sh[4].sh_flags = 6;
	sh[4].sh_size = 0xFFFFFFFFu;
	sh[4].sh_addralign = 4096;
	memcpy(ksyms_hdr.kh_strtab, "\0.symtab\0.strtab\0.shstrtab\0.bss", 32);
}

// Recomputes the totals and moves each table's names to their place in the joined string area.
// With string sizes 100 and 60, the second table's offsets rise by 100. If the first table is
// later removed, delta is -100, and unsigned wraparound in the addition brings them back down.
void
ksyms_sizes_calc(void)
{
	ksyms_symsz = ksyms_strsz = 0;
	struct ksyms_symtab *st;
	TAILQ_FOREACH(st, &ksyms_symtabs, sd_queue) {
		const int delta = ksyms_strsz - st->sd_usroffset;
		if (delta != 0) {
			const int n = st->sd_symsize / (int)sizeof(struct Elf32_Sym);
			for (int i = 0; i < n; i++)
				st->sd_symstart[i].st_name += (uint32_t)delta;
			st->sd_usroffset = ksyms_strsz;
		}
		ksyms_symsz += st->sd_symsize;
		ksyms_strsz += st->sd_strsize;
	}
}

// Keeps the symbols worth keeping (copied to newstart, possibly in place),
// sorted globals first and by name, and links the table in.
void
addsymtab(const char *name, struct Elf32_Sym *symstart, size_t symsize, char *strstart,
    size_t strsize, struct ksyms_symtab *tab, struct Elf32_Sym *newstart)
{
	size_t n = symsize / sizeof(struct Elf32_Sym);
	// At most 65535 symbols are considered; the rest are dropped after the message.
	if (n >= KSYMS_MAX_ID) {
		printf("kern_ksyms: ERROR %zu > %d, increase KSYMS_MAX_ID\n", n, (int)KSYMS_MAX_ID);
		n = KSYMS_MAX_ID - 1;
	}
	tab->sd_name = name;
	tab->sd_strstart = strstart;
	tab->sd_strsize = (int)strsize;
	tab->sd_usroffset = 0;
	tab->sd_gone = false;
	// Starts as an empty range, so a table without typed symbols matches no address in
	// ksyms_getname.
	tab->sd_minsym = UINT32_MAX;
	tab->sd_maxsym = 0;

	size_t kept = 0;
	int nglob = 0;
	for (size_t i = 0; i < n; i++) {
		// Copied out because newstart may be the same array. kept never passes i, so writing in
		// place cannot overwrite a symbol that is still to be read.
		struct Elf32_Sym s = symstart[i];
		// Drops unnamed and undefined symbols, and those whose name offset lies outside the string
		// table.
		if (s.st_name == 0 || s.st_shndx == 0 || s.st_name >= strsize)
			continue;
		const int type = st_type(s.st_info);
		const char *sn = strstart + s.st_name;
		if (type == STT_FILE)
			continue;
		if (type == STT_NOTYPE &&
		    (strcmp(sn, "gcc2_compiled.") == 0 || (strcmp(sn, "*ABS*") == 0 && s.st_value == 0)))
			continue;
		// The image's section numbers mean nothing in the synthetic file, so kept symbols are all
		// placed in its .bss.
		s.st_shndx = SHN_BSS;
		if (strcmp(sn, "*ABS*") != 0 && type != STT_NOTYPE) {
			if (s.st_value < tab->sd_minsym)
				tab->sd_minsym = s.st_value;
			if (s.st_value > tab->sd_maxsym)
				tab->sd_maxsym = s.st_value;
		}
		if (st_bind(s.st_info) == STB_GLOBAL)
			nglob++;
		const int len = (int)strlen(sn) + 1;
		if (len > ksyms_maxlen)
			ksyms_maxlen = len;
		newstart[kept++] = s;
	}
	// This variable is shared, so tables must be added one at a time; the callers here hold
	// ksyms_lock once it exists.
	sort_strings = strstart;
	struct Elf32_Sym tmp;
	if (kheapsort(newstart, kept, sizeof(struct Elf32_Sym), sym_cmp, &tmp) != 0)
		panic("addsymtab");
	tab->sd_symstart = newstart;
	tab->sd_symsize = (int)(kept * sizeof(struct Elf32_Sym));
	tab->sd_nglob = nglob;

	// Built whole before lock-free readers can meet it.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	TAILQ_INSERT_TAIL(&ksyms_symtabs, tab, sd_queue);
	ksyms_sizes_calc();
	ksyms_initted = true;
}

// Finds the first global not below name, then tests for equality. With globals a, c, e and name c,
// mid 1 moves hi to 1, mid 0 moves lo to 1, and index 1 matches. Other bindings lie after sd_nglob
// and are scanned one by one, only with KSYMS_ANY.
struct Elf32_Sym *
findsym(const char *name, struct ksyms_symtab *table, int type)
{
	struct Elf32_Sym *start = table->sd_symstart;
	int lo = 0, hi = table->sd_nglob;
	while (lo < hi) {
		const int mid = (lo + hi) / 2;
		const char *sn = sym_name(table, &start[mid]);
		if (sn[0] >= name[0] && strcmp(sn, name) >= 0)
			hi = mid;
		else
			lo = mid + 1;
	}
	if (lo < table->sd_nglob && strcmp(sym_name(table, &start[lo]), name) == 0)
		return &start[lo];
	if ((type & KSYMS_ANY) != 0) {
		const int n = table->sd_symsize / (int)sizeof(struct Elf32_Sym);
		for (int i = table->sd_nglob; i < n; i++)
			if (strcmp(sym_name(table, &start[i]), name) == 0)
				return &start[i];
	}
	return nullptr;
}

// The first match in link order wins, and a null mod searches all live tables. It takes no lock
// itself.
int
getval_locked(const char *mod, const char *sym, unsigned long *val, int type)
{
	if (!ksyms_initted)
		return ENOENT;
	struct ksyms_symtab *st;
	TAILQ_FOREACH(st, &ksyms_symtabs, sd_queue) {
		if (st->sd_gone || (mod != nullptr && strcmp(st->sd_name, mod) != 0))
			continue;
		struct Elf32_Sym *es = findsym(sym, st, type);
		if (es != nullptr) {
			*val = es->st_value;
			return 0;
		}
	}
	return ENOENT;
}

// Call with ksyms_lock held. Frees the records but not the symbol and string arrays, which belong
// to whoever added them. The kernel's record is static, so it is only unlinked.
void
free_gone(void)
{
	bool freed = false;
	struct ksyms_symtab *st, *next;
	for (st = TAILQ_FIRST(&ksyms_symtabs); st != nullptr; st = next) {
		next = TAILQ_NEXT(st, sd_queue);
		if (!st->sd_gone)
			continue;
		TAILQ_REMOVE(&ksyms_symtabs, st, sd_queue);
		if (st != &kernel_symtab)
			kmem_free(st, sizeof(*st));
		freed = true;
	}
	if (freed)
		ksyms_sizes_calc();
}

// Whether the kernel's own tables can be added; assertion builds say why
// not.
bool
ksyms_tables_present(const void *symstart, const void *strstart)
{
#ifdef DIAGNOSTIC
	return ksyms_verify(symstart, strstart) != 0;
#else
	return symstart != nullptr && strstart != nullptr;
#endif
}

} // namespace

#ifdef DIAGNOSTIC
int
ksyms_verify(const void *symstart, const void *strstart)
{
	if (symstart == nullptr)
		printf("ksyms: Symbol table not found\n");
	if (strstart == nullptr)
		printf("ksyms: String table not found\n");
	if (symstart == nullptr || strstart == nullptr)
		printf("ksyms: Perhaps the kernel is stripped?\n");
	return symstart != nullptr && strstart != nullptr;
}
#endif

void
ksyms_init(void)
{
	// Runs before the mutex is set up, so the locking inside ksyms_addsyms_elf does nothing.
	if (!ksyms_initted && strncmp(db_symtab, SYMTAB_FILLER, sizeof(SYMTAB_FILLER) - 1) != 0)
		ksyms_addsyms_elf(db_symtabsize, db_symtab, db_symtab + db_symtabsize);
	if (!ksyms_lock_ready) {
		mutex_init(&ksyms_lock, MUTEX_DEFAULT, IPL_NONE);
		ksyms_lock_ready = true;
	}
}
INIT_STEP(ksyms_init);

void
ksyms_addsyms_elf(int symsize, void *start, void *end)
{
	(void)end;
	if (symsize <= 0) {
		printf("[ Kernel symbol table missing! ]\n");
		return;
	}
	if (((uintptr_t)start & 3) != 0) {
		printf("[ Kernel symbol table has bad start address %p ]\n", start);
		return;
	}
	const struct Elf32_Ehdr *eh = (const struct Elf32_Ehdr *)start;
	if (memcmp(eh->e_ident, "\177ELF", 4) != 0 || eh->e_ident[4] != ELFCLASS32 ||
	    eh->e_ident[6] > 1) {
		printf("[ Kernel symbol table invalid! ]\n");
		return;
	}
	// Must come before addsymtab, which packs the kept symbols over the start of the image, where
	// this ELF header lies.
	ksyms_hdr_init(eh);
	const struct Elf32_Shdr *sh = (const struct Elf32_Shdr *)((char *)start + eh->e_shoff);
	char *symstart = nullptr, *strstart = nullptr;
	size_t symsz = 0, strsz = 0;
	// Settles on the first symbol table that has data and whose linked string table has data too.
	for (int i = 0; i < eh->e_shnum; i++) {
		if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_offset == 0)
			continue;
		if (sh[i].sh_link >= eh->e_shnum || sh[sh[i].sh_link].sh_offset == 0)
			continue;
		symstart = (char *)start + sh[i].sh_offset;
		symsz = sh[i].sh_size;
		strstart = (char *)start + sh[sh[i].sh_link].sh_offset;
		strsz = sh[sh[i].sh_link].sh_size;
		break;
	}
	if (!ksyms_tables_present(symstart, strstart))
		return;
	lock();
	addsymtab("zorvex", (struct Elf32_Sym *)symstart, symsz, strstart, strsz, &kernel_symtab,
	    (struct Elf32_Sym *)start);
	unlock();
}

void
ksyms_addsyms_explicit(void *ehdr, void *symstart, size_t symsize, void *strstart,
    size_t strsize)
{
	if (!ksyms_tables_present(symstart, strstart))
		return;
	ksyms_hdr_init((const struct Elf32_Ehdr *)ehdr);
	lock();
	addsymtab("zorvex", (struct Elf32_Sym *)symstart, symsize, (char *)strstart, strsize,
	    &kernel_symtab, (struct Elf32_Sym *)symstart);
	unlock();
}

// Keeps pointers to the name, symbols and strings instead of copies, and filters and sorts the
// symbol array in place. All three must stay valid while the table is in use.
void
ksyms_modload(const char *name, void *symstart, size_t symsize, char *strstart, size_t strsize)
{
	struct ksyms_symtab *st =
	    (struct ksyms_symtab *)kmem_zalloc(sizeof(*st), KM_SLEEP);
	lock();
	addsymtab(name, (struct Elf32_Sym *)symstart, symsize, strstart, strsize, st,
	    (struct Elf32_Sym *)symstart);
	unlock();
}

void
ksyms_modunload(const char *name)
{
	lock();
	struct ksyms_symtab *st;
	TAILQ_FOREACH(st, &ksyms_symtabs, sd_queue) {
		if (st->sd_gone || strcmp(name, st->sd_name) != 0)
			continue;
		st->sd_gone = true;
		// free_gone may free st, so the loop must be left right after it.
		if (!ksyms_isopen)
			free_gone();
		break;
	}
	unlock();
}

// For callers that cannot take the lock; they must make sure that no table is added or removed
// meanwhile.
int
ksyms_getval_unlocked(const char *mod, const char *sym, unsigned long *val, int type)
{
	return getval_locked(mod, sym, val, type);
}

int
ksyms_getval(const char *mod, const char *sym, unsigned long *val, int type)
{
	if (!ksyms_initted)
		return ENOENT;
	lock();
	int error = getval_locked(mod, sym, val, type);
	unlock();
	return error;
}

// Picks the symbol with the highest value not above v: with symbols at 0x1000 and 0x1040, address
// 0x1044 gives the second. KSYMS_EXACT would then refuse it, as the values differ. No lock is
// taken, and the returned strings point into the table's own memory.
int
ksyms_getname(const char **mod, const char **sym, vaddr_t v, int f)
{
	if (!ksyms_initted)
		return ENOENT;
	struct ksyms_symtab *best_tab = nullptr;
	struct Elf32_Sym *best = nullptr;
	struct ksyms_symtab *st;
	TAILQ_FOREACH(st, &ksyms_symtabs, sd_queue) {
		if (st->sd_gone || v < st->sd_minsym || v > st->sd_maxsym)
			continue;
		const int n = st->sd_symsize / (int)sizeof(struct Elf32_Sym);
		for (int i = 0; i < n; i++) {
			struct Elf32_Sym *es = &st->sd_symstart[i];
			const int type = st_type(es->st_info);
			if (type == STT_NOTYPE)
				continue;
			if ((f & KSYMS_PROC) != 0 && type != STT_FUNC)
				continue;
			if ((f & KSYMS_ANY) == 0 && type != STT_OBJECT && type != STT_FUNC)
				continue;
			if (es->st_value > v)
				continue;
			// Strictly greater, so among symbols at one address the first found wins; within a
			// table that favours globals.
			if (best == nullptr || es->st_value > best->st_value) {
				best = es;
				best_tab = st;
			}
		}
	}
	if (best == nullptr || ((f & KSYMS_EXACT) != 0 && best->st_value != v))
		return ENOENT;
	if (mod != nullptr)
		*mod = best_tab->sd_name;
	if (sym != nullptr)
		*sym = sym_name(best_tab, best);
	return 0;
}

struct ksyms_symtab *
ksyms_get_mod(const char *name)
{
	lock();
	struct ksyms_symtab *st;
	TAILQ_FOREACH(st, &ksyms_symtabs, sd_queue) {
		if (st->sd_gone)
			continue;
		if (name == nullptr || strcmp(st->sd_name, name) == 0)
			break;
	}
	unlock();
	return st;
}

// The callback runs with ksyms_lock held, so it must not call functions here that take the lock. A
// nonzero return ends the current table; with a null mod the walk goes on to the next.
int
ksyms_mod_foreach(const char *mod, int (*cb)(const char *, int, void *, uint32_t, int, void *),
    void *opaque)
{
	if (!ksyms_initted)
		return ENOENT;
	lock();
	struct ksyms_symtab *st;
	TAILQ_FOREACH(st, &ksyms_symtabs, sd_queue) {
		if (mod != nullptr && strcmp(st->sd_name, mod) != 0)
			continue;
		const int n = st->sd_symsize / (int)sizeof(struct Elf32_Sym);
		for (int i = 0; i < n; i++) {
			struct Elf32_Sym *es = &st->sd_symstart[i];
			if (cb(sym_name(st, es), i, (void *)(uintptr_t)es->st_value, es->st_size,
			        es->st_info, opaque) != 0)
				break;
		}
	}
	unlock();
	return 0;
}

// Matches sym anywhere in a name. Mode F adds a mark that shows the symbol's type.
int
ksyms_sift(char *mod, char *sym, int mode)
{
	struct ksyms_symtab *st;
	TAILQ_FOREACH(st, &ksyms_symtabs, sd_queue) {
		if (st->sd_gone || (mod != nullptr && strcmp(st->sd_name, mod) != 0))
			continue;
		const int n = st->sd_symsize / (int)sizeof(struct Elf32_Sym);
		for (int i = 0; i < n; i++) {
			struct Elf32_Sym *es = &st->sd_symstart[i];
			const char *sb = sym_name(st, es);
			if (strstr(sb, sym) == nullptr)
				continue;
			if (mode == 'F') {
				char c;
				switch (st_type(es->st_info)) {
				case STT_OBJECT:
					c = '+';
					break;
				case STT_FUNC:
					c = '*';
					break;
				case STT_SECTION:
					c = '&';
					break;
				case STT_FILE:
					c = '/';
					break;
				default:
					c = ' ';
					break;
				}
				printf("%s%c ", sb, c);
			} else
				printf("%s ", sb);
		}
	}
	return ENOENT;
}

void
ksymsattach(int)
{
}

namespace {

int
ksymsopen(dev_t dev, int, int, struct lwp *)
{
	if (minor(dev) != 0 || !ksyms_initted)
		return ENXIO;
	lock();
	// Puts the current totals in the header. With 10 symbols of 16 bytes, the symbol area is 160
	// bytes and the strings start at 328 + 160 = 488.
	ksyms_hdr.kh_shdr[1].sh_size = (uint32_t)ksyms_symsz;
	ksyms_hdr.kh_shdr[1].sh_info = (uint32_t)ksyms_symsz / sizeof(struct Elf32_Sym);
	ksyms_hdr.kh_shdr[2].sh_offset = HDRSZ + (uint32_t)ksyms_symsz;
	ksyms_hdr.kh_shdr[2].sh_size = (uint32_t)ksyms_strsz;
	ksyms_isopen = true;
	unlock();
	return 0;
}

int
ksymsclose(dev_t, int, int, struct lwp *)
{
	lock();
	ksyms_isopen = false;
	// No reader depends on the offsets any longer, so tables unloaded in the meantime can go.
	free_gone();
	unlock();
	return 0;
}

// Copies the parts of the joined file that the request overlaps. uiomove advances uio_offset, so
// when one piece is finished the next begins exactly at its filepos. An offset past the end copies
// nothing, which reads as end of file.
int
ksymsread(dev_t, struct uio *uio, int)
{
	int error = 0;
	if (uio->uio_offset < (off_t)HDRSZ) {
		const size_t off = (size_t)uio->uio_offset;
		error = uiomove((char *)&ksyms_hdr + off, HDRSZ - off, uio);
		if (error != 0)
			return error;
	}
	// The symbol areas, then the string areas, table after table.
	for (int pass = 0; pass < 2 && uio->uio_resid > 0; pass++) {
		off_t filepos = pass == 0 ? HDRSZ : HDRSZ + (off_t)ksyms_symsz;
		struct ksyms_symtab *st;
		TAILQ_FOREACH(st, &ksyms_symtabs, sd_queue) {
			if (uio->uio_resid == 0)
				return 0;
			const off_t size = pass == 0 ? st->sd_symsize : st->sd_strsize;
			char *base = pass == 0 ? (char *)st->sd_symstart : st->sd_strstart;
			if (uio->uio_offset >= filepos && uio->uio_offset < filepos + size) {
				// With symbol arrays of 160 and 80 bytes, a read at offset 500 skips the first,
				// which ends at 488, and starts 12 bytes into the second.
				const off_t at = uio->uio_offset - filepos;
				error = uiomove(base + at, (size_t)(size - at), uio);
				if (error != 0)
					return error;
			}
			filepos += size;
		}
	}
	return 0;
}

int
ksymswrite(dev_t, struct uio *, int)
{
	return EROFS;
}

int
ksymsioctl(dev_t, u_long cmd, void *data, int, struct lwp *)
{
	if (cmd == KIOCGSIZE) {
		*(uint32_t *)data = HDRSZ + (uint32_t)ksyms_symsz + (uint32_t)ksyms_strsz;
		return 0;
	}
	if (cmd != KIOCGSYMBOL && cmd != KIOCGVALUE)
		return ENOTTY;
	const struct ksyms_gsymbol *kg = (const struct ksyms_gsymbol *)data;
	const size_t len = (size_t)ksyms_maxlen;
	char *name = (char *)kmem_alloc(len, KM_SLEEP);
	// Done before any lock is taken, because access to user memory can fault and sleep. A name
	// longer than the buffer fails here, and no table holds one that long.
	int error = copyinstr((const void *)(vaddr_t)kg->kg_name, name, len, nullptr);
	if (error != 0) {
		kmem_free(name, len);
		return error;
	}
	if (cmd == KIOCGVALUE) {
		unsigned long val;
		// KSYMS_EXTERN limits this to globals, while KIOCGSYMBOL below also finds local symbols.
		error = ksyms_getval(nullptr, name, &val, KSYMS_EXTERN);
		if (error == 0) {
			const uint32_t v32 = (uint32_t)val;
			error = copyout(&v32, (void *)(vaddr_t)kg->kg_answer, sizeof(v32));
		}
	} else {
		struct Elf32_Sym copy;
		bool found = false;
		lock();
		struct ksyms_symtab *st;
		TAILQ_FOREACH(st, &ksyms_symtabs, sd_queue) {
			if (st->sd_gone)
				continue;
			struct Elf32_Sym *es = findsym(name, st, KSYMS_ANY);
			if (es != nullptr) {
				// Copied under the lock, so that copyout can run after it is released. st_name
				// stays an offset into the joined string area, as in the file.
				copy = *es;
				found = true;
				break;
			}
		}
		unlock();
		error = found ? copyout(&copy, (void *)(vaddr_t)kg->kg_answer, sizeof(copy)) : ENOENT;
	}
	kmem_free(name, len);
	return error;
}

int
ksymspoll(dev_t, int events, struct lwp *)
{
	// Always ready, as every device without a wait.
	return events & (POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
}

paddr_t
ksymsmmap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

int
ksymskqfilter(dev_t, struct knote *)
{
	return EOPNOTSUPP;
}

void
ksymsstop(struct tty *, int)
{
}

} // namespace

extern const struct cdevsw ksyms_cdevsw;
const struct cdevsw ksyms_cdevsw = {
	.d_open = ksymsopen,
	.d_close = ksymsclose,
	.d_read = ksymsread,
	.d_write = ksymswrite,
	.d_ioctl = ksymsioctl,
	.d_stop = ksymsstop,
	.d_tty = nullptr,
	.d_poll = ksymspoll,
	.d_mmap = ksymsmmap,
	.d_kqfilter = ksymskqfilter,
	.d_flag = D_MPSAFE,
};
DEVSW_RECORD(ksyms, nullptr, &ksyms_cdevsw);
