// The board's boot-information block from its loader: copied only from
// inside RAM with the whole block there and its mark at offset 8, its
// entries walked by their length words to the block's end; and the
// device hook: the root entry's network device or disk (driver and unit)
// booted, the address entry's first network device given its address.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "kern/kern_subr.h"
#include "lib/libkern/libkern.h"
#include "common/lib/libprop/proplib.h"
#include "arch/arm/include/machdep.h"
#include "arch/brimos/mini2440/mini2440var.h"
#include "tests/runner/ktest.h"
#include "tests/runner/kvm.h"
#include "tests/common/lib/libprop/prop_fixture.h"

// The hook reads the device through these only; the dictionary is real.
prop_dictionary_t
device_properties(device_t dev)
{
	return dev->dv_properties;
}

bool
device_is_a(device_t dev, const char *dname)
{
	return strcmp(dev->dv_cfdriver->cd_name, dname) == 0;
}

devclass_t
device_class(device_t dev)
{
	return dev->dv_class;
}

int
device_unit(device_t dev)
{
	return dev->dv_unit;
}

const char *
device_xname(device_t dev)
{
	return dev->dv_xname;
}

namespace {

constexpr uint32_t BLOCK_OFF = 0x00200000;

// A block of entries at physical pa: each {len, type, payload of len - 8}.
struct builder {
	uint8_t b[BOOTINFO_SIZE];
	size_t off;
};

builder blk;

void
start_block(bool marked = true)
{
	memset(&blk, 0, sizeof(blk));
	blk.off = 0;
	if (marked) {
		// The mark lies in the first entry's payload.
		const uint32_t first[3] = {16, 1, BOOTINFO_MAGIC};
		memcpy(blk.b, first, sizeof(first));
		blk.off = 16;
	}
}

void *
entry(uint32_t len, uint32_t type, const void *payload = nullptr, size_t plen = 0)
{
	uint8_t *at = blk.b + blk.off;
	memcpy(at, &len, 4);
	memcpy(at + 4, &type, 4);
	if (payload != nullptr)
		memcpy(at + 8, payload, plen);
	blk.off += len;
	return at;
}

// Through the kernel's window over RAM, as the loader's block lies there.
void
load_block(uint32_t pa, uint32_t len = BOOTINFO_SIZE)
{
	ktest_kvm_init();
	memcpy((void *)ktest_kvm_ptov(pa - hw_ram_base()), blk.b, len);
}

} // namespace

KTEST(mini2440_machdep, the_block_is_copied_only_whole_inside_ram_and_marked)
{
	const uint32_t base = hw_ram_base(), size = hw_ram_size(), bsize = BOOTINFO_SIZE;
	const struct {
		uint32_t pa;
		bool marked, copied;
	} cases[] = {
		{base + BLOCK_OFF, true, true},
		{base + BLOCK_OFF, false, false},
		{base + size - bsize, true, true},
		{base + size - bsize + 4, true, false},
		{base + size, true, false},
		{0, true, false},
	};
	for (const auto &c : cases) {
		start_block(c.marked);
		entry(24, BTINFO_BOOTARGS, "root=sd0a", 10);
		if (c.pa != 0 && c.pa + BOOTINFO_SIZE <= base + size)
			load_block(c.pa);
		else if (c.pa != 0 && c.pa < base + size)
			load_block(c.pa, base + size - c.pa);
		memset(bootinfo, 0x77, sizeof(bootinfo));
		mini2440_copy_bootinfo((const void *)(uintptr_t)c.pa);
		if (c.copied) {
			KT_EXPECT_EQ(memcmp(bootinfo, blk.b, BOOTINFO_SIZE), 0);
			char *ba = (char *)lookup_bootinfo(BTINFO_BOOTARGS);
			KT_ASSERT(ba != nullptr);
			KT_EXPECT_EQ(ba - bootinfo, 16);
			KT_EXPECT_STREQ(ba + 8, "root=sd0a");
		} else {
			static const char zero[BOOTINFO_SIZE] = {};
			KT_EXPECT_EQ(memcmp(bootinfo, zero, BOOTINFO_SIZE), 0);
			KT_EXPECT(lookup_bootinfo(BTINFO_BOOTARGS) == nullptr);
		}
	}
}

// The walk by the length words: the first entry of a type, and the ends a
// zero length, an unaligned one or one reaching the block's end give.
KTEST(mini2440_machdep, the_entries_are_walked_by_their_lengths_to_the_blocks_end)
{
	start_block();
	void *args = entry(16, BTINFO_BOOTARGS, "a", 2);
	void *root = entry(32, BTINFO_ROOTDEVICE);
	entry(16, BTINFO_BOOTARGS, "second", 7);
	void *net = entry(36, BTINFO_NET);
	memcpy(bootinfo, blk.b, sizeof(bootinfo));
	KT_EXPECT_EQ((uint8_t *)lookup_bootinfo(BTINFO_BOOTARGS) - (uint8_t *)bootinfo,
	    (uint8_t *)args - blk.b);
	KT_EXPECT_EQ((uint8_t *)lookup_bootinfo(BTINFO_ROOTDEVICE) - (uint8_t *)bootinfo,
	    (uint8_t *)root - blk.b);
	KT_EXPECT_EQ((uint8_t *)lookup_bootinfo(BTINFO_NET) - (uint8_t *)bootinfo,
	    (uint8_t *)net - blk.b);
	KT_EXPECT(lookup_bootinfo(BTINFO_SYMTAB) == nullptr);
	KT_EXPECT(lookup_bootinfo(BTINFO_BOOTPATH) == nullptr);

	// An entry past a zero or an unaligned length is never reached.
	static const uint32_t stops[] = {0, 2, 18, 33};
	for (uint32_t len : stops) {
		start_block();
		entry(16, BTINFO_BOOTARGS);
		uint8_t *at = blk.b + blk.off;
		memcpy(at, &len, 4);
		const uint32_t t = BTINFO_SYMTAB;
		memcpy(at + 4, &t, 4);
		blk.off = 64;
		entry(16, BTINFO_NET);
		memcpy(bootinfo, blk.b, sizeof(bootinfo));
		KT_EXPECT(lookup_bootinfo(BTINFO_NET) == nullptr);
		KT_EXPECT(lookup_bootinfo(BTINFO_BOOTARGS) != nullptr);
		// A zero length ends the walk; an unaligned one too, even for its own type.
		KT_EXPECT(lookup_bootinfo(BTINFO_SYMTAB) == nullptr);
	}

	// An entry may end where the block's last header would begin, but
	// not past it: a header must fit after it.
	static const struct {
		uint32_t len;
		bool found;
	} ends[] = {
		{BOOTINFO_SIZE - 16 - 8, true},
		{BOOTINFO_SIZE - 16 - 4, false},
		{BOOTINFO_SIZE - 16, false},
		{BOOTINFO_SIZE, false},
	};
	for (const auto &e : ends) {
		start_block();
		uint8_t *at = blk.b + blk.off;
		memcpy(at, &e.len, 4);
		const uint32_t t = BTINFO_BOOTPATH;
		memcpy(at + 4, &t, 4);
		memcpy(bootinfo, blk.b, sizeof(bootinfo));
		KT_EXPECT_EQ(lookup_bootinfo(BTINFO_BOOTPATH) != nullptr, e.found);
	}
	// The last header place itself, after a long entry.
	start_block();
	const uint32_t longlen = BOOTINFO_SIZE - 16 - 8;
	entry(longlen, BTINFO_SYMTAB);
	entry(8, BTINFO_NET);
	memcpy(bootinfo, blk.b, sizeof(bootinfo));
	KT_EXPECT(lookup_bootinfo(BTINFO_NET) == nullptr);
}

namespace {

struct cfdriver cs_cd = {}, dme_cd = {}, wd_cd = {}, sd_cd = {};
struct device dev;
struct btinfo_rootdevice rdev;
struct btinfo_net net;
struct {
	struct btinfo_common h;
	char path[24];
} path;

void
fresh()
{
	prop_fixture_boot();
	prop_fixture_init();
	cs_cd.cd_name = "cs";
	dme_cd.cd_name = "dme";
	wd_cd.cd_name = "wd";
	sd_cd.cd_name = "sd";
	booted_device = nullptr;
	booted_partition = -1;
	booted_kernel = nullptr;
	rootfstype = "none";
	memset(&rdev, 0, sizeof(rdev));
	memset(&net, 0, sizeof(net));
	memset(&path, 0, sizeof(path));
	strlcpy(path.path, "/zorvex.gz", sizeof(path.path));
	bi_rdev = nullptr;
	bi_net = nullptr;
	bi_path = nullptr;
}

void
registered(struct cfdriver *cd, devclass_t cls, int unit)
{
	dev = {};
	dev.dv_cfdriver = cd;
	dev.dv_class = cls;
	dev.dv_unit = unit;
	strlcpy(dev.dv_xname, cd->cd_name, sizeof(dev.dv_xname));
	dev.dv_properties = prop_dictionary_create();
	mini2440_device_register(&dev, nullptr);
}

} // namespace

KTEST(mini2440_machdep, a_network_root_boots_its_driver_over_nfs_with_the_path)
{
	fresh();
	strlcpy(rdev.devname, "dme", sizeof(rdev.devname));
	bi_rdev = &rdev;
	registered(&cs_cd, DV_IFNET, 0);
	KT_EXPECT(booted_device == nullptr);
	KT_EXPECT_STREQ(rootfstype, "none");
	registered(&dme_cd, DV_IFNET, 0);
	KT_EXPECT(booted_device == &dev);
	KT_EXPECT_STREQ(rootfstype, "nfs");
	KT_EXPECT(booted_kernel == nullptr);
	bi_path = &path.h;
	registered(&dme_cd, DV_IFNET, 3);
	KT_EXPECT(booted_kernel == path.path);
	// A disk of that driver is one only with the entry's unit (0 here).
	booted_device = nullptr;
	registered(&dme_cd, DV_DISK, 1);
	KT_EXPECT(booted_device == nullptr);
}

KTEST(mini2440_machdep, a_disk_root_boots_its_driver_and_unit_with_its_partition)
{
	static const struct {
		struct cfdriver *cd;
		devclass_t cls;
		int unit;
		bool booted;
	} cases[] = {
		{&wd_cd, DV_DISK, 1, true},
		{&wd_cd, DV_DISK, 0, false},
		{&wd_cd, DV_DISK, 2, false},
		{&sd_cd, DV_DISK, 1, false},
		{&wd_cd, DV_TTY, 1, false},
	};
	for (const auto &c : cases) {
		fresh();
		strlcpy(rdev.devname, "wd", sizeof(rdev.devname));
		rdev.unit = 1;
		rdev.partition = 4;
		bi_rdev = &rdev;
		bi_path = &path.h;
		registered(c.cd, c.cls, c.unit);
		KT_EXPECT_EQ(booted_device == &dev, c.booted);
		KT_EXPECT_EQ(booted_partition, c.booted ? 4 : -1);
		KT_EXPECT_STREQ(rootfstype, c.booted ? "?" : "none");
		KT_EXPECT(booted_kernel == (c.booted ? path.path : nullptr));
	}
	// Without a root entry nothing is booted.
	fresh();
	registered(&wd_cd, DV_DISK, 1);
	KT_EXPECT(booted_device == nullptr);
}

// The driver's name fills the entry's 16 bytes without a terminator.
KTEST(mini2440_machdep, a_driver_name_of_sixteen_characters_is_read_whole)
{
	static struct cfdriver long_cd = {}, longer_cd = {};
	fresh();
	long_cd.cd_name = "abcdefghijklmnop";
	longer_cd.cd_name = "abcdefghijklmnopq";
	memcpy(rdev.devname, "abcdefghijklmnop", 16);
	rdev.unit = 0x71727374;	// what follows the name is not part of it
	bi_rdev = &rdev;
	registered(&longer_cd, DV_IFNET, 0);
	KT_EXPECT(booted_device == nullptr);
	registered(&long_cd, DV_IFNET, 0);
	KT_EXPECT(booted_device == &dev);
}

KTEST(mini2440_machdep, the_first_network_device_named_gets_the_address_once)
{
	fresh();
	strlcpy(net.devname, "dme", sizeof(net.devname));
	static const uint8_t mac[6] = {0x08, 0x08, 0x11, 0x18, 0x12, 0x27};
	memcpy(net.mac_address, mac, 6);
	bi_net = &net;
	registered(&cs_cd, DV_IFNET, 0);
	KT_EXPECT_EQ(prop_dictionary_count(dev.dv_properties), 0u);
	KT_EXPECT(bi_net == &net);
	registered(&dme_cd, DV_DISK, 0);
	KT_EXPECT_EQ(prop_dictionary_count(dev.dv_properties), 0u);
	registered(&dme_cd, DV_IFNET, 0);
	prop_data_t pd = (prop_data_t)prop_dictionary_get(dev.dv_properties, "mac-address");
	KT_ASSERT(pd != nullptr);
	KT_ASSERT_EQ(prop_data_size(pd), 6u);
	KT_EXPECT_EQ(memcmp(prop_data_data_nocopy(pd), mac, 6), 0);
	KT_EXPECT(bi_net == nullptr);
	KT_EXPECT(booted_device == nullptr);
	// The next one of the driver gets none.
	registered(&dme_cd, DV_IFNET, 1);
	KT_EXPECT_EQ(prop_dictionary_count(dev.dv_properties), 0u);
}
