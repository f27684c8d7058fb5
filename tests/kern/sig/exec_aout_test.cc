// The a.out loader through the exec switch, on the test vnode: headers
// made here for each layout and for the sizes and words it refuses.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/exec.h"
#include "sys/exec_aout.h"
#include "sys/exec_elf.h"
#include "sys/module.h"
#include "sys/resource.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/kern/sig/sig_env.h"
#include "tests/kern/sig/exec_vnode.h"

namespace {

struct exec_vattr pack_va;

// The vnode table is reset before the formats are registered, and a.out joins after ELF and
// scripts, which is why the module test counts three formats.
void
aout_boot(void)
{
	sig_boot();
	test_vnode_init();
	KT_ASSERT_EQ(exec_add(&exec_elf32_execsw, 1), 0);
	KT_ASSERT_EQ(exec_add(&exec_script_execsw, 1), 0);
	KT_ASSERT_EQ(exec_aout_modcmd(MODULE_CMD_INIT, nullptr), 0);
	sig_become(sig_spawn(&proc0, 1000));
}

// The machine word is big-endian in the file while the other header fields stay in host order.
// Swapping 0x008F0107 gives 0x07018F00, which a little-endian host stores as the bytes 00 8F 01
// 07.
uint32_t
htonl32(uint32_t v)
{
	return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

// One expected mapping command. A kind of 0 marks an unused slot, which is what the short
// initialisers in the case table leave behind. The offset is not compared for 'z' commands.
struct cmd {
	int kind; // 'r' read, 'p' paged, 'z' zero
	vsize_t len;
	vaddr_t addr;
	vsize_t offset;
	u_int prot;
};

// Tells commands apart by their handler's address; '?' matches no kind in the table, so an
// unexpected handler shows up as a mismatch.
int
kind_of(const struct exec_vmcmd *c)
{
	if (c->ev_proc == vmcmd_map_readvn)
		return 'r';
	if (c->ev_proc == vmcmd_map_pagedvn)
		return 'p';
	if (c->ev_proc == vmcmd_map_zero)
		return 'z';
	return '?';
}

constexpr u_int RX = VM_PROT_READ | VM_PROT_EXECUTE;
constexpr u_int RWX = VM_PROT_READ | VM_PROT_WRITE | VM_PROT_EXECUTE;

} // namespace

KTEST(exec_aout, the_three_layouts_and_the_words_and_sizes_refused)
{
	aout_boot();
	// Low enough for one case to pass it: 0x1000 of data and 0x1000000 of bss make 0x1001000,
	// which must fail with ENOMEM and not ENOEXEC.
	curproc->p_limit->pl_rlimit[RLIMIT_DATA].rlim_cur = 0x1000000;
	struct {
		const char *what;
		size_t len; // of the file
		uint32_t midmag, text, data, bss, entry;
		int err;
		// Where data should start. OMAGIC data follows the text directly, 0x1000 + 0x1234 =
		// 0x2234, while NMAGIC text ending at 0x2800 pushes data up to the next page, 0x3000.
		vaddr_t daddr;
		vsize_t dsize;
		// The zero mapping starts at the first page boundary past the file's bytes. In the NMAGIC
		// case data and bss span 0x3000 to 0x5300 and the data's own page ends at 0x4000, so
		// 0x1300 bytes are left for it.
		struct cmd cmds[3]; // before the stack's
	} cases[] = {
	    {"short header", 31, 0x008F0107, 0x1234, 0, 0, 0x1000, ENOEXEC, 0, 0, {}},
	    {"omagic, text only", 32 + 0x1234, 0x008F0107, 0x1234, 0, 0, 0x1000, 0, 0x2234, 0,
	     {{'r', 0x1234, 0x1000, 32, RWX}}},
	    {"flag bits ignored", 32 + 0x1234, 0xFC8F0107, 0x1234, 0, 0, 0x1000, 0, 0x2234, 0,
	     {{'r', 0x1234, 0x1000, 32, RWX}}},
	    {"omagic with bss", 32 + 0x1100, 0x008F0107, 0x1000, 0x100, 0x2000, 0x1010, 0, 0x2000,
	     0x2100, {{'r', 0x1100, 0x1000, 32, RWX}, {'z', 0x1100, 0x3000, 0, RWX}}},
	    {"nmagic", 32 + 0x1b00, 0x008F0108, 0x1800, 0x300, 0x2000, 0x1000, 0, 0x3000, 0x2300,
	     {{'r', 0x1800, 0x1000, 32, RX}, {'r', 0x300, 0x3000, 32 + 0x1800, RWX},
	      {'z', 0x1300, 0x4000, 0, RWX}}},
	    {"zmagic", 0x3000, 0x008F010B, 0x2000, 0x1000, 0x800, 0x1020, 0, 0x3000, 0x1800,
	     {{'p', 0x2000, 0x1000, 0, RX}, {'p', 0x1000, 0x3000, 0x2000, RWX},
	      {'z', 0x800, 0x4000, 0, RWX}}},
	    {"another machine", 32 + 0x1234, 0x00900107, 0x1234, 0, 0, 0x1000, ENOEXEC, 0, 0, {}},
	    {"another magic", 32 + 0x1234, 0x008F0109, 0x1234, 0, 0, 0x1000, ENOEXEC, 0, 0, {}},
	    {"sizes wrap", 0x3000, 0x008F010B, 0xFFFFF000, 0x2000, 0, 0x1000, ENOEXEC, 0, 0, {}},
	    {"data and bss wrap", 0x3000, 0x008F010B, 0x2000, 0x1000, 0xFFFFF800, 0x1020, ENOEXEC,
	     0, 0, {}},
	    {"over the data limit", 0x3000, 0x008F010B, 0x2000, 0x1000, 0x1000000, 0x1020, ENOMEM,
	     0, 0, {}},
	};
	for (const auto &c : cases) {
		test_vnode_init();
		char *img = (char *)kmem_zalloc(c.len, KM_SLEEP);
		const struct exec ex = {htonl32(c.midmag), c.text, c.data, c.bss, 0, c.entry, 0, 0};
		// The 31-byte file cannot hold the 32-byte header, so the copy is cut to fit the image.
		memcpy(img, &ex, MIN(sizeof(ex), c.len));
		test_vnode_add("/bin/a.out", img, c.len);
		// Freed before check_exec looks up the path, so the vnode must hold its own copy of the
		// image.
		kmem_free(img, c.len);

		struct exec_package pack;
		memset(&pack, 0, sizeof(pack));
		pack.ep_name = "/bin/a.out";
		// Read after registration, since the largest header among the registered formats sets
		// exec_maxhdrsz.
		pack.ep_hdrlen = (u_int)exec_maxhdrsz;
		pack.ep_hdr = kmem_zalloc(pack.ep_hdrlen, KM_SLEEP);
		pack.ep_vap = &pack_va;
		const int error = check_exec(curlwp, &pack, "/bin/a.out");
		if (error != c.err)
			ktest_fail_values(__FILE__, __LINE__, c.what, error, c.err);
		if (error == 0) {
			KT_EXPECT(pack.ep_esch == &exec_aout_execsw);
			KT_EXPECT_EQ(pack.ep_taddr, 0x1000u);
			KT_EXPECT_EQ(pack.ep_tsize, c.text);
			KT_EXPECT_EQ(pack.ep_entry, c.entry);
			if (pack.ep_daddr != c.daddr || pack.ep_dsize != c.dsize)
				ktest_fail_values(__FILE__, __LINE__, c.what, (long)pack.ep_dsize,
				                  (long)c.dsize);
			u_int n = 0;
			while (n < 3 && c.cmds[n].kind != 0)
				n++;
			// The stack's commands follow the image's.
			KT_ASSERT(pack.ep_vmcmds.evs_used > n);
			for (u_int i = 0; i < n; i++) {
				const struct exec_vmcmd *v = &pack.ep_vmcmds.evs_cmds[i];
				const struct cmd &w = c.cmds[i];
				if (kind_of(v) != w.kind || v->ev_len != w.len || v->ev_addr != w.addr ||
				    (w.kind != 'z' && v->ev_offset != w.offset) || v->ev_prot != w.prot)
					ktest_fail_values(__FILE__, __LINE__, c.what, (long)i,
					                  (long)v->ev_len);
			}
			const struct exec_vmcmd *last = &pack.ep_vmcmds.evs_cmds[pack.ep_vmcmds.evs_used - 1];
			KT_EXPECT((last->ev_flags & VMCMD_STACK) != 0);
		} else {
			KT_EXPECT_EQ(pack.ep_vmcmds.evs_used, 0u);
		}
		kill_vmcmds(&pack.ep_vmcmds);
		kmem_free(pack.ep_hdr, pack.ep_hdrlen);
	}
}

// Adding twice gives EEXIST without a second entry, so one removal is enough to go from three
// formats back to two.
KTEST(exec_aout, the_module_command_adds_and_removes_the_format)
{
	aout_boot();
	KT_EXPECT_EQ(nexecs, 3);
	KT_EXPECT_EQ(exec_aout_modcmd(MODULE_CMD_INIT, nullptr), EEXIST);
	KT_EXPECT_EQ(exec_aout_modcmd(MODULE_CMD_FINI, nullptr), 0);
	KT_EXPECT_EQ(nexecs, 2);
	KT_EXPECT_EQ(exec_aout_modcmd(7, nullptr), ENOTTY);
	KT_EXPECT_EQ(exec_aout_execsw.es_hdrsz, 32u);
	KT_EXPECT(exec_aout_execsw.es_probe == nullptr);
	KT_EXPECT(exec_aout_execsw.es_copyargs == copyargs);
	KT_EXPECT(exec_aout_execsw.es_setup_stack == exec_setup_stack);
}
