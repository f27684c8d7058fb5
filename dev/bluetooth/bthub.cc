// The hub under each running HCI unit: user programs describe a remote
// peer in a dictionary and ask it to attach or detach a driver for it.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/event.h"
#include "sys/select.h"
#include "sys/pmf.h"
#include "kern/kern_subr.h"
#include "netbt/bluetooth.h"
#include "dev/bluetooth/btdev.h"

// Keeps each hub's children addressable by remote address and service name, with the devices' own
// property dictionaries as the only store. Attaching records the local address in the hub's
// dictionary. A later ioctl brings in a dictionary whose local address picks the hub and whose
// remote address and service pick the child. An attach request offers that dictionary to the
// drivers and, once one takes it, records the three keys on the new child; duplicate checks and
// detach requests compare against those.
extern struct cfdriver bthub_cd;

namespace {

int
bthub_match(device_t, cfdata_t, void *)
{
	return 1;
}

void
bthub_attach(device_t, device_t self, void *aux)
{
	// The argument is the bare local address. It is stored as a data object so that bthub_find can
	// compare it with a request's object through prop_object_equals.
	const bdaddr_t *addr = (const bdaddr_t *)aux;
	prop_dictionary_t dict = device_properties(self);
	prop_data_t d = prop_data_create_data(addr, sizeof(*addr));
	if (d == nullptr || !prop_dictionary_set(dict, BTDEVladdr, d))
		aprint_error(": no memory for the local address");
	// The dictionary holds its own reference, so the one from creation is dropped whether or not
	// the set worked.
	if (d != nullptr)
		prop_object_release(d);
	aprint_verbose(" %s %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", BTDEVladdr, addr->b[5],
	    addr->b[4], addr->b[3], addr->b[2], addr->b[1], addr->b[0]);
	aprint_normal("\n");
	(void)pmf_device_register(self, nullptr, nullptr);
}

int
bthub_detach(device_t self, int flags)
{
	pmf_device_deregister(self);
	return config_detach_children(self, flags);
}

// A 6-byte data object under the key, or null.
prop_data_t
bthub_addr(prop_dictionary_t dict, const char *key)
{
	// The size check lets bthub_print read b[0] to b[5] without a further test. The object still
	// belongs to the dictionary and is good only while that is held.
	prop_object_t o = prop_dictionary_get(dict, key);
	if (o == nullptr || prop_object_type(o) != PROP_TYPE_DATA ||
	    prop_data_size((prop_data_t)o) != sizeof(bdaddr_t))
		return nullptr;
	return (prop_data_t)o;
}

int
bthub_print(void *aux, const char *pnp)
{
	prop_dictionary_t dict = (prop_dictionary_t)aux;
	// Autoconf passes a parent name here only when no driver took the child, so the line must then
	// say what was offered and where.
	if (pnp != nullptr) {
		const char *type = nullptr;
		(void)prop_dictionary_get_cstring_nocopy(dict, BTDEVtype, &type);
		aprint_normal("%s: %s '%s',", pnp, BTDEVtype, type != nullptr ? type : "");
	}
	prop_data_t r = bthub_addr(dict, BTDEVraddr);
	if (r != nullptr) {
		const uint8_t *b = (const uint8_t *)prop_data_data_nocopy(r);
		aprint_verbose(" %s %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x", BTDEVraddr, b[5], b[4], b[3],
		    b[2], b[1], b[0]);
	}
	return UNCONF;
}

device_t
bthub_find(prop_data_t laddr)
{
	// Unit numbers can have holes where a hub has gone, so an empty slot is skipped and does not
	// end the search.
	for (int i = 0; i < bthub_cd.cd_ndevs; i++) {
		device_t hub = device_lookup(&bthub_cd, i);
		if (hub == nullptr)
			continue;
		prop_object_t o = prop_dictionary_get(device_properties(hub), BTDEVladdr);
		if (o != nullptr && prop_object_equals(o, laddr))
			return hub;
	}
	return nullptr;
}

device_t
bthub_child(device_t hub, prop_data_t raddr, prop_string_t service)
{
	deviter_t di;
	device_t found = nullptr;
	// The iterator walks every device in the system, so the parent test is what confines the
	// search to this hub.
	for (device_t dev = deviter_first(&di, (deviter_flags_t)0); dev != nullptr; dev = deviter_next(&di)) {
		if (device_parent(dev) != hub)
			continue;
		prop_dictionary_t p = device_properties(dev);
		prop_object_t r = prop_dictionary_get(p, BTDEVraddr);
		prop_object_t s = prop_dictionary_get(p, BTDEVservice);
		if (r != nullptr && s != nullptr && prop_object_equals(r, raddr) &&
		    prop_object_equals(s, service)) {
			found = dev;
			break;
		}
	}
	// Reached after a match as well as at the end of the walk, because the iterator must be
	// released either way.
	deviter_release(&di);
	return found;
}

int
bthub_request(u_long cmd, prop_dictionary_t dict)
{
	prop_data_t laddr = bthub_addr(dict, BTDEVladdr);
	if (laddr == nullptr)
		return EINVAL;
	device_t hub = bthub_find(laddr);
	if (hub == nullptr)
		return ENXIO;

	static const uint8_t zero[sizeof(bdaddr_t)] = {};
	prop_data_t raddr = bthub_addr(dict, BTDEVraddr);
	if (raddr == nullptr || prop_data_equals_data(raddr, zero, sizeof(zero)))
		return EINVAL;
	prop_object_t service = prop_dictionary_get(dict, BTDEVservice);
	if (service == nullptr || prop_object_type(service) != PROP_TYPE_STRING)
		return EINVAL;

	// One lookup serves both commands: a detach needs a hit, an attach needs a miss. The same peer
	// may still have several children, as long as their services differ.
	device_t child = bthub_child(hub, raddr, (prop_string_t)service);
	if (cmd == BTHUB_IOC_DETACH) {
		if (child == nullptr)
			return ENXIO;
		(void)config_detach(child, DETACH_FORCE);
		return 0;
	}
	if (child != nullptr)
		return EADDRINUSE;
	child = config_found(hub, dict, bthub_print);
	if (child == nullptr)
		return ENXIO;
	// These keys are set after the child's attach has run, so a driver must read them from the
	// dictionary it was offered and not from its own properties.
	prop_dictionary_t p = device_properties(child);
	(void)prop_dictionary_set(p, BTDEVladdr, laddr);
	(void)prop_dictionary_set(p, BTDEVraddr, raddr);
	(void)prop_dictionary_set(p, BTDEVservice, service);
	return 0;
}

int
bthubioctl(dev_t, u_long cmd, void *data, int, struct lwp *)
{
	// Tested before the copyin, since the data of another command need not be a property list
	// reference.
	if (cmd != BTHUB_IOC_ATTACH && cmd != BTHUB_IOC_DETACH)
		return EPASSTHROUGH;
	prop_dictionary_t dict;
	int error = prop_dictionary_copyin_ioctl((const struct prop_xml_ref *)data, cmd, &dict);
	if (error)
		return error;
	error = bthub_request(cmd, dict);
	// The objects bthub_request looked up are borrowed from this dictionary, so it is released
	// only once the request is finished.
	prop_object_release(dict);
	return error;
}

int
bthub_nullop(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
bthub_enodev(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
bthub_nostop(struct tty *, int)
{
}

paddr_t
bthub_nommap(dev_t, off_t, int)
{
	return (paddr_t)-1;
}

} // namespace

// The private size is 0: a hub has no record of its own, and its state is the address among its
// properties.
struct cfattach bthub_ca = {"bthub", {}, 0, DVF_PRIV_ALLOC, bthub_match, bthub_attach,
    bthub_detach, nullptr, nullptr, nullptr};

extern const struct cdevsw bthub_cdevsw;
const struct cdevsw bthub_cdevsw = {
	bthub_nullop, bthub_nullop, bthub_enodev, bthub_enodev, bthubioctl, bthub_nostop, nullptr,
	seltrue, bthub_nommap, seltrue_kqfilter, 0,
};
DEVSW_RECORD(bthub, nullptr, &bthub_cdevsw);
