// What the device hub's peer drivers share.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/socket.h"
#include "netbt/bluetooth.h"
#include "netbt/l2cap.h"
#include "dev/bluetooth/btdev.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"

// Reads addresses and link modes out of a peer dictionary, builds Bluetooth socket addresses, and
// checks a changed link mode against the wanted one. The functions keep no state; the readers
// return true for success, while the link-mode check returns true for a loss.
bool
btdev_dict_addr(prop_dictionary_t dict, const char *key, bdaddr_t *addr)
{
	prop_object_t o = prop_dictionary_get(dict, key);
	if (o == nullptr || prop_object_type(o) != PROP_TYPE_DATA ||
	    prop_data_size((prop_data_t)o) != sizeof(bdaddr_t))
		return false;
	memcpy(addr, prop_data_data_nocopy((prop_data_t)o), sizeof(bdaddr_t));
	return true;
}

// An absent or non-string entry counts as mode 0 and succeeds; only an unrecognised string fails,
// with *lm left at 0.
bool
btdev_dict_linkmode(prop_dictionary_t dict, int *lm)
{
	*lm = 0;
	prop_object_t o = prop_dictionary_get(dict, "link-mode");
	if (o == nullptr || prop_object_type(o) != PROP_TYPE_STRING)
		return true;
	static const struct {
		const char *name;
		int lm;
	} modes[] = {{"auth", L2CAP_LM_AUTH}, {"encrypt", L2CAP_LM_ENCRYPT},
	    {"secure", L2CAP_LM_SECURE}};
	const char *mode = prop_string_cstring_nocopy((prop_string_t)o);
	for (const auto &m : modes) {
		if (strcmp(mode, m.name) == 0) {
			*lm = m.lm;
			aprint_verbose(" %s %s", "link-mode", mode);
			return true;
		}
	}
	aprint_error(" unknown %s\n", "link-mode");
	return false;
}

struct sockaddr_bt
btdev_sockaddr(const bdaddr_t *addr, uint16_t psm)
{
	struct sockaddr_bt sa;
	memset(&sa, 0, sizeof(sa));
	sa.bt_len = sizeof(sa);
	sa.bt_family = AF_BLUETOOTH;
	bdaddr_copy(&sa.bt_bdaddr, addr);
	sa.bt_psm = psm;
	return sa;
}

// Reports only the first missing bit, in the order auth, encrypt, secure. Wanting auth and encrypt
// when newmode has auth alone prints "encrypt off" and returns true; bits not wanted are ignored.
bool
btdev_linkmode_lost(device_t dev, int want, int newmode)
{
	if ((want & L2CAP_LM_AUTH) && !(newmode & L2CAP_LM_AUTH))
		aprint_error_dev(dev, "auth failed\n");
	else if ((want & L2CAP_LM_ENCRYPT) && !(newmode & L2CAP_LM_ENCRYPT))
		aprint_error_dev(dev, "encrypt off\n");
	else if ((want & L2CAP_LM_SECURE) && !(newmode & L2CAP_LM_SECURE))
		aprint_error_dev(dev, "insecure\n");
	else
		return false;
	return true;
}
