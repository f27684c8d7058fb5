// Descriptions of known PHYs, looked up by OUI and model; built in as the
// "miiverbose" module, loaded on the first lookup.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "dev/mii/miivar.h"

namespace {

struct mii_knowndev {
	int		 oui;
	int		 model;
	const char	*descr;
};

// The Marvell rows; the other makers' rows join as their PHY drivers land.
const struct mii_knowndev mii_knowndevs[] = {
	{0x000AC2, 2, "Marvell 88E1011 Gigabit PHY"},
	{0x000AC2, 3, "Marvell 88E1000 Gigabit PHY"},
	{0x000AC2, 5, "Marvell 88E1000 Gigabit PHY"},
	{0x000AC2, 12, "Marvell 88E1111 Gigabit PHY"},
	{0x000AC2, 13, "Marvell 88E1145 Quad Gigabit PHY"},
	{0x000AC2, 33, "Marvell 88E1116 Gigabit PHY"},
	{0x000AC2, 36, "Marvell 88E1116R Gigabit PHY"},
	{0x000AC2, 41, "Marvell 88E1116R Gigabit PHY"},
	{0, 0, nullptr},
};

const char *(*saved_descr)(int, int);

} // namespace

const char *(*mii_get_descr)(int, int) = mii_get_descr_stub;
int mii_verbose_loaded;

const char *
mii_get_descr_stub(int oui, int model)
{
	mii_load_verbose();
	if (!mii_verbose_loaded)
		return nullptr;
	return (*mii_get_descr)(oui, model);
}

void
mii_load_verbose(void)
{
	// The module is built in: without a loader entry its own start runs.
	if (mii_verbose_loaded == 0 && module_autoload("miiverbose", MODULE_CLASS_MISC) != 0)
		(void)miiverbose_modcmd(0, nullptr);
}

const char *
mii_get_descr_real(int oui, int model)
{
	for (const struct mii_knowndev *k = mii_knowndevs; k->descr != nullptr; k++)
		if (k->oui == oui && k->model == model)
			return k->descr;
	return nullptr;
}

int
miiverbose_modcmd(int cmd, void *)
{
	switch (cmd) {
	case 0:
		saved_descr = mii_get_descr;
		mii_get_descr = mii_get_descr_real;
		mii_verbose_loaded = 1;
		return 0;
	case 1:
		mii_get_descr = saved_descr;
		mii_verbose_loaded = 0;
		return 0;
	default:
		return ENOTTY;
	}
}
