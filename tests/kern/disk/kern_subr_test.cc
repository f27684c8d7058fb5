// Root and dump selection with the operator's dialogue on the console,
// from a configured root choice and from the boot device; the
// option-string parser.

#include "tests/kern/disk/disk_env.h"
#include "tests/runner/ktest.h"
#include "kern/kern_subr.h"
#include "dev/cons.h"
#include "sys/hw.h"
#include "sys/disklabel.h"
#include "sys/reboot.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

namespace {

// wd0 and wd1 attached, the dialogue's answers queued.
device_t
boot_disks(const char *answers)
{
	static struct tdisk_softc *sc;
	if (sc == nullptr) {
		disk_boot(true);
		sc = tdisk_attach(0, 2048, 512);
		tdisk_attach(1, 2048, 512);
	}
	rootdev = dumpdev = dumpcdev = NODEV;
	rootfstype = "?";
	console_input(answers);
	(void)console_take();
	return sc->sc_dev;
}

int
add_wedge(const char *parent, const char *name, int64_t off, uint64_t size, const char *type)
{
	struct dkwedge_desc dkw;
	memset(&dkw, 0, sizeof(dkw));
	strlcpy(dkw.dkw_parent, parent, sizeof(dkw.dkw_parent));
	strlcpy((char *)dkw.dkw_wname, name, sizeof(dkw.dkw_wname));
	strlcpy(dkw.dkw_ptype, type, sizeof(dkw.dkw_ptype));
	dkw.dkw_offset = off;
	dkw.dkw_size = size;
	return dkwedge_add(&dkw);
}

bool
printed(const char *out, const char *text)
{
	return strstr(out, text) != nullptr;
}

// The panic's lines to the machine's own log, where ctest reads them.
char note_line[160];
size_t note_len;

int
note_getc(dev_t)
{
	return '\n';
}

void
note_putc(dev_t, int c)
{
	if (c == '\r')
		return;
	if (c != '\n' && note_len + 1 < sizeof(note_line)) {
		note_line[note_len++] = (char)c;
		return;
	}
	note_line[note_len] = '\0';
	hw_test_note(note_line);
	note_len = 0;
}

void
note_pollc(dev_t, int)
{
}

struct consdev note_cons = {nullptr, nullptr, note_getc, note_putc, note_pollc, nullptr,
	nullptr, nullptr, 0, 0};

} // namespace

KTEST(setroot, dialogue_answers)
{
	struct {
		const char *answers;
		int bootpart;
		uint32_t rootminor;
		uint32_t dumpminor;	// ~0: no dump device
		const char *line;
	} cases[] = {
		// A disk name takes the boot partition.
		{"wd0\n\n\n", 4, 4, 1, "root on wd0e dumps on wd0b\n"},
		{"wd0a\n\n\n", 4, 0, 1, "root on wd0a dumps on wd0b\n"},
		{"wd0*\n\n\n", 4, 1, 1, "root on wd0b dumps on wd0b\n"},
		{"\n\n\n", 3, 3, 1, "root on wd0d dumps on wd0b\n"},	// the boot device
		{"wd1f\nnone\n\n", 0, 8 + 5, ~0u, "root on wd1f\n"},
		{"wd0a\nwd1g\n\n", 0, 0, 8 + 6, "root on wd0a dumps on wd1g\n"},
	};
	for (auto &c : cases) {
		device_t wd0 = boot_disks(c.answers);
		boothowto |= RB_ASKNAME;
		setroot(wd0, c.bootpart);
		const char *out = console_take();
		KT_EXPECT(printed(out, c.line));
		KT_EXPECT_EQ(minor(rootdev), c.rootminor);
		KT_EXPECT_EQ(major(rootdev), (uint32_t)tdisk_bmajor);
		if (c.dumpminor == ~0u) {
			KT_EXPECT(dumpdev == NODEV);
			KT_EXPECT(dumpcdev == NODEV);
		} else {
			KT_EXPECT_EQ(minor(dumpdev), c.dumpminor);
			KT_EXPECT(dumpcdev != NODEV);
		}
		KT_EXPECT_STREQ(rootfstype, "?");
		KT_EXPECT(root_device != nullptr);
	}
}

KTEST(setroot, prompts_and_lists)
{
	device_t wd0 = boot_disks("none\nwd0\nbogus\nnone\n\n");
	boothowto |= RB_ASKNAME;
	setroot(wd0, 4);
	const char *out = console_take();
	// "none" is no device at the root prompt; the list has no " none".
	KT_EXPECT(printed(out, "root device (default wd0e): "));
	KT_EXPECT(printed(out, "use one of: wd0[a-h] wd1[a-h] ddb halt reboot\n"));
	KT_EXPECT(printed(out, "dump device (default wd0b): "));
	KT_EXPECT(printed(out, "use one of: wd0[a-h] wd1[a-h] none ddb halt reboot\n"));
	KT_EXPECT(printed(out, "file system (default generic): "));
	KT_EXPECT(printed(out, "root on wd0e\n"));
	KT_EXPECT(dumpdev == NODEV);
}

KTEST(setroot, wedges_by_name)
{
	device_t wd0 = boot_disks("wedge:sys\n\n");
	KT_ASSERT_EQ(add_wedge("wd1", "sys", 40, 1000, "ffs"), 0);
	KT_ASSERT_EQ(add_wedge("wd1", "sw", 1040, 500, "swap"), 0);
	(void)console_take();
	boothowto |= RB_ASKNAME;
	setroot(wd0, 0);
	const char *out = console_take();
	KT_EXPECT(printed(out, "root on dk0\n"));
	KT_EXPECT_EQ(minor(rootdev), 0u);
	KT_EXPECT(dumpdev == NODEV);	// no default for a wedge root

	// From the configuration: the wedge root, and the swap wedge for dumps.
	boothowto &= ~RB_ASKNAME;
	rootspec = "wedge:sys";
	rootdev = NODEV;
	setroot(nullptr, 0);
	out = console_take();
	KT_EXPECT(printed(out, "root on dk0 dumps on dk1\n"));
	KT_EXPECT_EQ(minor(dumpdev), 1u);
	rootspec = nullptr;
	(void)wd0;
}

KTEST(setroot, from_the_boot_device_and_the_configuration)
{
	device_t wd0 = boot_disks("");
	boothowto &= ~RB_ASKNAME;
	setroot(wd0, 0);
	KT_EXPECT(printed(console_take(), "root on wd0a dumps on wd0b\n"));
	KT_EXPECT_EQ(minor(rootdev), 0u);

	// A configured number whose device is absent falls back to asking.
	rootspec = "wd7e";
	rootdev = makedev((uint32_t)tdisk_bmajor, 7 * 8 + 4);
	console_input("wd1e\n\n\n");
	setroot(nullptr, 0);
	const char *out = console_take();
	KT_EXPECT(printed(out, "device wd7 (0x"));
	KT_EXPECT(printed(out, ") not configured\n"));
	KT_EXPECT(printed(out, "root device: "));
	KT_EXPECT(printed(out, "root on wd1e dumps on wd1b\n"));
	rootspec = nullptr;
	boothowto &= ~RB_ASKNAME;
}

// Run by ctest, which expects the panic: a kernel that says its root is
// in the memory disk, without one to open.
KTEST(setroot, DISABLED_a_memory_disk_root_without_md0_panics)
{
	device_t wd0 = boot_disks("");
	boothowto &= ~RB_ASKNAME;
	md_is_root = 1;
	cn_tab = &note_cons;
	setroot(wd0, 0);
	KT_EXPECT(false);
}

KTEST(optstr, lookups)
{
	const char *s = "  a=1 bb=22 b=3";
	struct {
		const char *key;
		size_t size;
		bool found;
		const char *value;
	} cases[] = {
		{"b", 8, true, "3"},
		{"bb", 8, true, "22"},
		{"a", 8, true, "1"},
		{"c", 8, false, "untouched"},
		{"bb", 2, true, "2"},
	};
	for (auto &c : cases) {
		char buf[8];
		strlcpy(buf, "untouched", sizeof(buf));
		KT_EXPECT_EQ(optstr_get(s, c.key, buf, c.size), c.found);
		if (c.found)
			KT_EXPECT_STREQ(buf, c.value);
		else
			KT_EXPECT_STREQ(buf, "untouch");
	}
	char buf[8];
	KT_EXPECT(!optstr_get("bbb=1", "bb", buf, sizeof(buf)));
	KT_EXPECT(!optstr_get("", "a", buf, sizeof(buf)));
}

KTEST(kern_subr, default_routines)
{
	KT_EXPECT_EQ(enodev(), 19);
	KT_EXPECT_EQ(enxio(), 6);
	KT_EXPECT_EQ(enoioctl(), 25);
	KT_EXPECT_EQ(enosys(), 78);
	KT_EXPECT_EQ(eopnotsupp(), 45);
	KT_EXPECT_EQ(nullop(nullptr), 0);
	KT_EXPECT(!cpu_kpreempt_enter(0, 0));
}
