// The generated DE2120 tables against the configuration's lists: the
// candidate entries, roots, drivers and attachments, and the majors.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "tests/runner/ktest.h"
#include "tests/arch/brimos/de2120/de2120_tables.h"

KTEST(de2120_tables, cfdata_has_the_145_entries_in_order)
{
	int n = 0;
	while (cfdata[n].cf_name != nullptr)
		n++;
	KT_ASSERT_EQ(n, 145);
	KT_ASSERT_EQ(__arraycount(de2120_cfdata_names), 145u);
	for (int i = 0; i < n; i++)
		KT_EXPECT_STREQ(cfdata[i].cf_name, de2120_cfdata_names[i]);
}

static cfdata_t
entry(const char *name, int nth)
{
	for (cfdata_t cf = cfdata; cf->cf_name != nullptr; cf++) {
		if (strcmp(cf->cf_name, name) == 0 && nth-- == 0)
			return cf;
	}
	return nullptr;
}

KTEST(de2120_tables, fixed_units_locators_and_parents_are_as_configured)
{
	struct {
		const char *name;
		int nth;
		int unit;
	} fixed[] = {{"mainbus", 0, 0}, {"cpu", 0, 0}, {"mvsoc", 0, 0}, {"wd", 0, 0}, {"wd", 1, 1}};
	int nfixed = 0;
	for (cfdata_t cf = cfdata; cf->cf_name != nullptr; cf++)
		nfixed += cf->cf_fstate == FSTATE_NOTFOUND;
	KT_EXPECT_EQ(nfixed, 5);
	for (auto &f : fixed) {
		cfdata_t cf = entry(f.name, f.nth);
		KT_ASSERT(cf != nullptr);
		KT_EXPECT_EQ(cf->cf_fstate, FSTATE_NOTFOUND);
		KT_EXPECT_EQ(cf->cf_unit, f.unit);
	}

	// wd0 and wd1 at atabus0 and atabus1, drive 0; the starred ones any.
	cfdata_t wd0 = entry("wd", 0), wd1 = entry("wd", 1), wdany = entry("wd", 2);
	KT_EXPECT_STREQ(wd0->cf_pspec->cfp_parent, "atabus");
	KT_EXPECT_EQ(wd0->cf_pspec->cfp_unit, 0);
	KT_EXPECT_EQ(wd1->cf_pspec->cfp_unit, 1);
	KT_EXPECT_EQ(wd0->cf_loc[0], 0);
	KT_EXPECT_EQ(wd1->cf_loc[0], 0);
	KT_EXPECT_EQ(wdany->cf_loc[0], -1);
	KT_EXPECT_EQ(wdany->cf_fstate, FSTATE_STARRED);

	cfdata_t rtc = entry("pcf8563rtc", 0);
	KT_EXPECT_STREQ(rtc->cf_pspec->cfp_iattr, "iic");
	KT_EXPECT_EQ(rtc->cf_loc[0], 0x51);

	// An attribute as parent names no parent driver.
	cfdata_t phy = entry("makphy", 0);
	KT_EXPECT(phy->cf_pspec->cfp_parent == nullptr);
	KT_EXPECT_STREQ(phy->cf_pspec->cfp_iattr, "mii");
	KT_EXPECT_EQ(phy->cf_loc[0], -1);

	cfdata_t com = entry("com", 0);
	KT_EXPECT_STREQ(com->cf_atname, "mvuart_mbus");
	KT_EXPECT_STREQ(com->cf_pspec->cfp_parent, "mvsoc");
	KT_EXPECT_EQ(com->cf_pspec->cfp_unit, -1);
	KT_EXPECT_STREQ(entry("uhub", 0)->cf_atname, "uroothub");
	KT_EXPECT_STREQ(entry("uhub", 1)->cf_atname, "uhub");
	KT_EXPECT_STREQ(entry("st", 0)->cf_atname, "st_atapibus");
	KT_EXPECT_STREQ(entry("st", 1)->cf_atname, "st_scsibus");
	KT_EXPECT(entry("mainbus", 0)->cf_pspec == nullptr);
}

KTEST(de2120_tables, cfroots_names_mainbus0_only)
{
	KT_EXPECT_STREQ(cfdata[cfroots[0]].cf_name, "mainbus");
	KT_EXPECT_EQ(cfdata[cfroots[0]].cf_unit, 0);
	KT_EXPECT_LT(cfroots[1], 0);
}

KTEST(de2120_tables, cfdriver_list_initial_has_the_117_drivers_in_order)
{
	int n = 0;
	while (cfdriver_list_initial[n] != nullptr)
		n++;
	KT_ASSERT_EQ(n, 117);
	for (int i = 0; i < n; i++)
		KT_EXPECT_STREQ(cfdriver_list_initial[i]->cd_name, de2120_cfdriver_names[i]);
	// The interface attributes with their locators.
	const struct cfdriver *mvsoc = nullptr;
	for (int i = 0; i < n; i++)
		if (strcmp(cfdriver_list_initial[i]->cd_name, "mvsoc") == 0)
			mvsoc = cfdriver_list_initial[i];
	KT_ASSERT(mvsoc != nullptr && mvsoc->cd_attrs != nullptr);
	const struct cfiattrdata *ia = mvsoc->cd_attrs[0];
	KT_EXPECT_STREQ(ia->ci_name, "mvsoc");
	KT_ASSERT_EQ(ia->ci_loclen, 3);
	KT_EXPECT_STREQ(ia->ci_locdesc[1].cld_name, "offset");
	KT_EXPECT_STREQ(ia->ci_locdesc[1].cld_defaultstr, "-1");
	KT_EXPECT(mvsoc->cd_attrs[1] == nullptr);
}

// The built attachments come in the configuration's order with the
// configured names; the others are reported by the generator as not built.
KTEST(de2120_tables, cfattachinit_is_the_built_part_of_the_109_pairs_in_order)
{
	KT_ASSERT_EQ(__arraycount(de2120_cfattachinit), 109u);
	size_t next = 0;
	int built = 0;
	for (const struct cfattachinit *p = cfattachinit; p->cfai_name != nullptr; p++) {
		while (next < 109 && strcmp(de2120_cfattachinit[next].driver, p->cfai_name) != 0)
			next++;
		KT_ASSERT(next < 109);
		const struct de2120_pair &want = de2120_cfattachinit[next];
		for (int i = 0; p->cfai_list[i] != nullptr; i++) {
			bool known = false;
			for (int j = 0; want.attachments[j] != nullptr; j++)
				known |= strcmp(want.attachments[j], p->cfai_list[i]->ca_name) == 0;
			KT_EXPECT(known);
		}
		next++;
		built++;
	}
	// What exists so far: mainbus, cpu, the SoC bus, its timer and UARTs,
	// the TWSI unit, its iic bus and the clock chip, the SATA controller, its
	// buses and their disks, the ATAPI bus, its disk, CD and tape drivers and
	// the driver for other devices, the GPIO unit and its gpio bus, the USB
	// units with their usb buses, hubs, generic devices and the iPad's
	// attachment, mass storage and its SCSI bus, the HID multiplexer and the
	// raw HID device and its keyboard, mouse, touch-screen, serial-adapter
	// and thermometer children, the eGalax panel, the raw and SCSI
	// scanners, the two Ralink, the ZyDAS, the Atmel, the PrismGT, the
	// AR9170 and the RTL8188CU 802.11 adapters, the ten USB Ethernet adapter drivers and the
	// RTL8150L's PHY, the Ethernet controller, its port and the port's PHY,
	// the audio and MIDI classes, the USB audio and MIDI drivers, the video
	// class with the USB cameras, the DisplayLink adapter, the display,
	// keyboard and pointer classes,
	// the USB serial ports with the CDC modem, FTDI, PL2303, CP210x and CH34x
	// adapters, the Belkin-type, MosChip, Arkmicro, MCT and SUNTAC adapters,
	// the Kyocera phone, the handhelds and generic serial devices, the 3G
	// modems and their mode switch, the Bluetooth device hub, the USB
	// Bluetooth transport and its firmware loader, the Bluetooth HID
	// device with its keyboard and mouse, the multi-touch mouse and the
	// SCO audio device, the radio, IrDA frame and consumer-IR classes and
	// the USB remote-control receiver, the digital-TV class and the AU0828
	// and EM28xx bridges, the Rio player, the BlackBerry, the YAP phone,
	// the Topfield recorder, the IrDA bridges and the STIr4200, the printer
	// and the FM radio, and the Option 3G modem.
	KT_EXPECT_EQ(built, 109);
}

KTEST(de2120_tables, the_majors_of_the_configuration)
{
	static const struct {
		const char *name;
		int bmajor, cmajor;
	} want[] = {
		{"swap", 1, 1}, {"wd", 16, 16}, {"vnd", 19, 19}, {"ccd", 21, 21}, {"cgd", 22, 22},
		{"sd", 24, 24}, {"st", 25, 25}, {"cd", 26, 26}, {"raid", 71, 71}, {"fss", 163, 163},
		{"dk", 168, 168}, {"dm", 169, 194}, {"mem", -1, 0}, {"cons", -1, 2}, {"ctty", -1, 3},
		{"log", -1, 5}, {"ptc", -1, 6}, {"pts", -1, 7}, {"com", -1, 12}, {"uk", -1, 28},
		{"bpf", -1, 32}, {"tun", -1, 33}, {"filedesc", -1, 34}, {"audio", -1, 36},
		{"ipl", -1, 46}, {"rnd", -1, 52}, {"midi", -1, 57}, {"vcoda", -1, 59},
		{"wsdisplay", -1, 60}, {"wskbd", -1, 61}, {"wsmouse", -1, 62}, {"usb", -1, 64},
		{"uhid", -1, 65}, {"ulpt", -1, 66}, {"scsibus", -1, 70}, {"ugen", -1, 72},
		{"wsmux", -1, 73}, {"ucom", -1, 74}, {"urio", -1, 75}, {"uscanner", -1, 76},
		{"wsfont", -1, 86}, {"clockctl", -1, 94}, {"irframe", -1, 95}, {"cir", -1, 96},
		{"radio", -1, 97}, {"sysmon", -1, 101}, {"ksyms", -1, 105}, {"nsmb", -1, 110},
		{"crypto", -1, 160}, {"ptm", -1, 165}, {"atabus", -1, 166}, {"drvctl", -1, 167},
		{"tap", -1, 169}, {"veriexec", -1, 170}, {"ucycom", -1, 172}, {"gpio", -1, 173},
		{"utoppy", -1, 174}, {"bthub", -1, 175}, {"putter", -1, 178}, {"cpuctl", -1, 188},
		{"video", -1, 193}, {"uhso", -1, 196}, {"dtv", -1, 200}, {"iic", -1, 201},
	};
	KT_EXPECT_EQ(max_devsw_convs, 130);
	KT_EXPECT_EQ(sys_bdevsws, 200);
	KT_EXPECT_EQ(sys_cdevsws, 206);
	for (auto &w : want) {
		const struct devsw_conv *c = nullptr;
		for (int i = 0; i < max_devsw_convs; i++)
			if (strcmp(devsw_conv0[i].d_name, w.name) == 0)
				c = &devsw_conv0[i];
		KT_ASSERT(c != nullptr);
		KT_EXPECT_EQ(c->d_bmajor, w.bmajor);
		KT_EXPECT_EQ(c->d_cmajor, w.cmajor);
	}
	// Every name once.
	for (int i = 0; i < max_devsw_convs; i++)
		for (int j = i + 1; j < max_devsw_convs; j++)
			KT_EXPECT(strcmp(devsw_conv0[i].d_name, devsw_conv0[j].d_name) != 0);
}
