// The KL5KUSB101B's multicast list against the room its Ethernet
// descriptor names: a list that fits is copied whole, a longer one goes
// all-multicast and nothing is written past the room.

#include "dev/usb/if_kue.cc"
#include "tests/runner/ktest.h"

namespace {

struct device dev;
struct kue_softc sc;
struct ether_multi groups[4];
// The filter buffer, three addresses of room, with guard bytes after it.
uint8_t room[3 * ETHER_ADDR_LEN + 32];

// The softc with groups joined, room for three; requests are skipped
// (dying), so no device is needed below it.
void
fresh(int joined)
{
	memset(&dev, 0, sizeof(dev));
	memset(&sc, 0, sizeof(sc));
	strlcpy(dev.dv_xname, "kue0", sizeof(dev.dv_xname));
	dev.dv_private = &sc;
	sc.kue_dev = &dev;
	sc.kue_dying = true;
	USETW(sc.kue_desc.kue_mcastfilt, 3);
	memset(room, 0xa5, sizeof(room));
	sc.kue_mcfilters = room;
	sc.kue_mcfilters_len = 3 * ETHER_ADDR_LEN;
	LIST_INIT(&sc.kue_ec.ec_multiaddrs);
	for (int i = joined - 1; i >= 0; i--) {
		static const uint8_t base[ETHER_ADDR_LEN] = {0x01, 0x00, 0x5e, 0x01, 0x01, 0x00};
		memset(&groups[i], 0, sizeof(groups[i]));
		memcpy(groups[i].enm_addrlo, base, ETHER_ADDR_LEN);
		groups[i].enm_addrlo[5] = (uint8_t)(i + 1);
		memcpy(groups[i].enm_addrhi, groups[i].enm_addrlo, ETHER_ADDR_LEN);
		LIST_INSERT_HEAD(&sc.kue_ec.ec_multiaddrs, &groups[i], enm_list);
	}
}

bool
guard_intact(void)
{
	for (size_t i = 3 * ETHER_ADDR_LEN; i < sizeof(room); i++)
		if (room[i] != 0xa5)
			return false;
	return true;
}

} // namespace

KTEST(kue, filter_list_longer_than_its_room_goes_all_multicast)
{
	static const struct {
		int joined;
		bool all;
	} cases[] = {
		{3, false},
		{4, true},
	};
	for (const auto &c : cases) {
		fresh(c.joined);
		kue_setmulti(&sc);
		KT_EXPECT(guard_intact());
		KT_EXPECT_EQ((sc.kue_ec.ec_if.if_flags & IFF_ALLMULTI) != 0, c.all);
		KT_EXPECT_EQ((sc.kue_rxfilt & KUE_RXFILT_ALLMULTI) != 0, c.all);
		KT_EXPECT_EQ((sc.kue_rxfilt & KUE_RXFILT_MULTICAST) != 0, !c.all);
		if (!c.all)
			for (int i = 0; i < 3; i++)
				KT_EXPECT(memcmp(room + ETHER_ADDR_LEN * i, groups[i].enm_addrlo,
				    ETHER_ADDR_LEN) == 0);
	}
}
