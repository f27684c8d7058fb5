// The firmware's temperature and ARM clock behind the mailbox, against a
// stand-in firmware: each request's 40-byte buffer word by word as the
// firmware's property interface lays it out, the answers taken only when
// both the buffer and the tag say so, the sensor in microkelvin, the
// frequency nodes in MHz and a target clamped to the firmware's range.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/sysctl.h"
#include "dev/sysmon/sysmon_envsysvar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "tests/runner/ktest.h"

extern struct cfattach vcmbox_ca;

namespace {

// The property interface's tags and the ARM clock's id, by hand.
constexpr uint32_t GET_CLOCKRATE = 0x00030002, GET_MAX_CLOCKRATE = 0x00030004,
    GET_TEMPERATURE = 0x00030006, GET_MIN_CLOCKRATE = 0x00030007,
    GET_MAX_TEMPERATURE = 0x0003000A, SET_CLOCKRATE = 0x00038002, CLK_ARM = 3;

// The stand-in firmware: what each tag answers, which requests fail and
// how, and every buffer as the driver handed it over.
struct answer {
	uint32_t tag, value;
};
answer answers[8];
int nanswers;
uint32_t fail_tag;	// this tag's request fails ...
int fail_how;		// ... 1: the mailbox errs; 2: buffer not done; 3: tag not done
uint32_t seen[16][10];
int nseen;

template <size_t N>
void
firmware(const answer (&a)[N])
{
	static_assert(N <= 8);
	nanswers = 0;
	for (const answer &x : a)
		answers[nanswers++] = x;
	fail_tag = 0;
	fail_how = 0;
	nseen = 0;
}

} // namespace

int
bcmmbox_request(uint8_t chan, void *buf, size_t buflen, uint32_t *res)
{
	KT_EXPECT_EQ(chan, 8u);
	KT_EXPECT_EQ(buflen, 40u);
	uint32_t *w = (uint32_t *)buf;
	if (nseen < 16)
		memcpy(seen[nseen++], w, 40);
	*res = 0;
	if (w[2] == fail_tag && fail_how == 1)
		return EIO + 100;
	w[1] = w[2] == fail_tag && fail_how == 2 ? 0 : 0x80000000u;
	w[4] = w[2] == fail_tag && fail_how == 3 ? 8 : 0x80000008u;
	for (int i = 0; i < nanswers; i++)
		if (answers[i].tag == w[2])
			w[6] = answers[i].value;
	return 0;
}

namespace {

// The sysctl tree as the driver builds it: one record per node.
struct node_rec {
	struct sysctlnode node;
	const struct sysctlnode *parent;
	int flags, type;
	char name[32];
};
node_rec nodes[16];
int nnodes;
int create_fail_at = -1;	// the n-th creation fails
int teardowns;
int lookup_error;	// what the next lookup answers

} // namespace

int
sysctl_createv(struct sysctllog **, int, const struct sysctlnode **rnode,
    const struct sysctlnode **cnode, int flags, int type, const char *name, const char *,
    sysctlfn func, uint64_t, void *data, size_t, ...)
{
	if (nnodes == create_fail_at)
		return ENOMEM;
	if (nnodes >= 16)
		return ENOSPC;
	node_rec &r = nodes[nnodes];
	memset(&r, 0, sizeof(r));
	r.parent = rnode != nullptr ? *rnode : nullptr;
	r.flags = flags;
	r.type = type;
	strlcpy(r.name, name, sizeof(r.name));
	r.node.sysctl_num = 1000 + nnodes;
	r.node.sysctl_flags = (uint32_t)flags;
	r.node.sysctl_func = func;
	r.node.sysctl_data = data;
	nnodes++;
	if (cnode != nullptr)
		*cnode = &r.node;
	return 0;
}

void
sysctl_teardown(struct sysctllog **)
{
	teardowns++;
}

int
sysctl_lookup(SYSCTLFN_ARGS)
{
	if (lookup_error != 0)
		return lookup_error;
	if (oldp != nullptr) {
		KT_EXPECT_EQ(*oldlenp, sizeof(int));
		memcpy(oldp, rnode->sysctl_data, sizeof(int));
	}
	if (newp != nullptr)
		memcpy(rnode->sysctl_data, newp, sizeof(int));
	return 0;
}

namespace {

struct sysmon_envsys sme;
envsys_data_t *attached;
int attach_error, register_error, registered, destroyed;

} // namespace

struct sysmon_envsys *
sysmon_envsys_create(void)
{
	memset(&sme, 0, sizeof(sme));
	return &sme;
}

void
sysmon_envsys_destroy(struct sysmon_envsys *s)
{
	KT_EXPECT(s == &sme);
	destroyed++;
}

int
sysmon_envsys_sensor_attach(struct sysmon_envsys *, envsys_data_t *e)
{
	attached = e;
	return attach_error;
}

int
sysmon_envsys_register(struct sysmon_envsys *)
{
	registered++;
	return register_error;
}

namespace {

struct device dev;

} // namespace

// The device's own records, as autoconfiguration keeps them.
void *
device_private(device_t d)
{
	return d->dv_private;
}

const char *
device_xname(device_t d)
{
	return d->dv_xname;
}

namespace {

// The last error line attach printed, after the device's name.
char error_line[128];

} // namespace

void
aprint_error_dev(device_t d, const char *fmt, ...)
{
	KT_EXPECT(d == &dev);
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(error_line, sizeof(error_line), fmt, ap);
	va_end(ap);
}

namespace {

alignas(16) char softc[256];

// The device attached over the stand-in firmware as it stands.
void
attach(void)
{
	memset(softc, 0, sizeof(softc));
	dev = {};
	dev.dv_private = softc;
	strlcpy(dev.dv_xname, "vcmbox0", sizeof(dev.dv_xname));
	nnodes = 0;
	teardowns = 0;
	attached = nullptr;
	registered = destroyed = 0;
	error_line[0] = '\0';
	KT_ASSERT((size_t)vcmbox_ca.ca_devsize <= sizeof(softc));
	KT_EXPECT_EQ(vcmbox_ca.ca_match(nullptr, nullptr, nullptr), 1);
	vcmbox_ca.ca_attach(nullptr, &dev, nullptr);
}

// The request the stand-in saw i-th: {40, 0, tag, 8, 0, id, value, 0...}.
void
expect_request(int i, uint32_t tag, uint32_t id, uint32_t value)
{
	KT_ASSERT(i < nseen);
	const uint32_t want[10] = {40, 0, tag, 8, 0, id, value, 0, 0, 0};
	for (int w = 0; w < 10; w++)
		KT_EXPECT_EQ(seen[i][w], want[w]);
}

const node_rec *
leaf(const char *name)
{
	for (int i = 0; i < nnodes; i++)
		if (strcmp(nodes[i].name, name) == 0)
			return &nodes[i];
	return nullptr;
}

// A node's value through its helper, or the helper's error.
int
read_node(const char *name, int *val)
{
	const node_rec *r = leaf(name);
	if (r == nullptr)
		return -1;
	size_t len = sizeof(int);
	return r->node.sysctl_func(nullptr, 0, val, &len, nullptr, 0, nullptr, nullptr, &r->node);
}

int
write_node(const char *name, int val)
{
	const node_rec *r = leaf(name);
	if (r == nullptr)
		return -1;
	return r->node.sysctl_func(nullptr, 0, nullptr, nullptr, &val, sizeof(val), nullptr,
	    nullptr, &r->node);
}

} // namespace

// Attach asks the clock's range, then the temperature limit: the tree
// machdep.cpu.frequency.{target,current,min,max}, only target writable,
// and one temperature sensor with its limit as its maximum.
KTEST(vcmbox, attach_builds_the_frequency_nodes_and_the_sensor)
{
	firmware({{GET_MIN_CLOCKRATE, 700000000}, {GET_MAX_CLOCKRATE, 1000000000},
	    {GET_MAX_TEMPERATURE, 85000}});
	attach();
	KT_ASSERT_EQ(nseen, 3);
	expect_request(0, GET_MIN_CLOCKRATE, CLK_ARM, 0);
	expect_request(1, GET_MAX_CLOCKRATE, CLK_ARM, 0);
	expect_request(2, GET_MAX_TEMPERATURE, 0, 0);
	static const struct {
		const char *name, *parent;
		int type, flags;
	} tree[] = {
		{"machdep", nullptr, CTLTYPE_NODE, CTLFLAG_PERMANENT},
		{"cpu", "machdep", CTLTYPE_NODE, 0},
		{"frequency", "cpu", CTLTYPE_NODE, 0},
		{"target", "frequency", CTLTYPE_INT, CTLFLAG_READWRITE},
		{"current", "frequency", CTLTYPE_INT, 0},
		{"min", "frequency", CTLTYPE_INT, 0},
		{"max", "frequency", CTLTYPE_INT, 0},
	};
	KT_ASSERT_EQ(nnodes, 7);
	for (int i = 0; i < 7; i++) {
		KT_EXPECT_STREQ(nodes[i].name, tree[i].name);
		KT_EXPECT_EQ(nodes[i].type, tree[i].type);
		KT_EXPECT_EQ(nodes[i].flags, tree[i].flags);
		if (tree[i].parent == nullptr)
			KT_EXPECT(nodes[i].parent == nullptr);
		else
			KT_EXPECT(nodes[i].parent == &leaf(tree[i].parent)->node);
	}
	KT_EXPECT_EQ(teardowns, 0);
	KT_ASSERT(attached != nullptr);
	KT_EXPECT_EQ(attached->ed_units, ENVSYS_STEMP);
	KT_EXPECT_EQ(attached->ed_state, ENVSYS_SINVALID);
	KT_EXPECT_STREQ(attached->ed_desc, "temperature");
	KT_EXPECT_EQ(attached->ed_max, 358150000);
	KT_EXPECT((attached->ed_flags & ENVSYS_FVALID_MAX) != 0);
	KT_EXPECT_EQ(registered, 1);
	KT_EXPECT_EQ(destroyed, 0);
	KT_EXPECT_STREQ(sme.sme_name, "vcmbox0");
	KT_EXPECT(sme.sme_cookie == softc);
}

// The sensor's reading and limit in microkelvin, from the buffer's
// seventh word; an answer without both done bits, or a mailbox error,
// leaves the sensor invalid and no limit.
KTEST(vcmbox, the_sensor_reads_in_microkelvin_only_what_the_firmware_answered)
{
	firmware({{GET_MIN_CLOCKRATE, 700000000}, {GET_MAX_CLOCKRATE, 1000000000},
	    {GET_MAX_TEMPERATURE, 85000}, {GET_TEMPERATURE, 47234}});
	attach();
	KT_ASSERT(attached != nullptr);
	// {firmware's thousandths of a degree, microkelvin}
	static const struct {
		uint32_t mc;
		int32_t uk;
	} temps[] = {{47234, 320384000}, {0, 273150000}, {1, 273151000}, {125999, 399149000}};
	for (const auto &t : temps) {
		answers[3].value = t.mc;
		nseen = 0;
		attached->ed_state = ENVSYS_SVALID;
		attached->ed_cur = -1;
		sme.sme_refresh(&sme, attached);
		KT_ASSERT_EQ(nseen, 1);
		expect_request(0, GET_TEMPERATURE, 0, 0);
		KT_EXPECT_EQ(attached->ed_state, ENVSYS_SVALID);
		KT_EXPECT_EQ(attached->ed_cur, t.uk);
	}
	sysmon_envsys_lim_t lim = {};
	uint32_t props = 0xFF;
	nseen = 0;
	sme.sme_get_limits(&sme, attached, &lim, &props);
	KT_EXPECT_EQ(props, (uint32_t)PROP_CRITMAX);
	KT_EXPECT_EQ(lim.sel_critmax, 358150000);
	expect_request(0, GET_MAX_TEMPERATURE, 0, 0);
	for (int how = 1; how <= 3; how++) {
		fail_tag = GET_TEMPERATURE;
		fail_how = how;
		attached->ed_state = ENVSYS_SVALID;
		attached->ed_cur = 5;
		sme.sme_refresh(&sme, attached);
		KT_EXPECT_EQ(attached->ed_state, ENVSYS_SINVALID);
		KT_EXPECT_EQ(attached->ed_cur, 5);
		fail_tag = GET_MAX_TEMPERATURE;
		lim.sel_critmax = 7;
		props = 0xFF;
		sme.sme_get_limits(&sme, attached, &lim, &props);
		KT_EXPECT_EQ(props, 0u);
		KT_EXPECT_EQ(lim.sel_critmax, 7);
	}
	// A sensor other than the first has nothing to ask.
	fail_how = 0;
	envsys_data_t other = {};
	other.ed_index = 1;
	other.ed_state = ENVSYS_SVALID;
	nseen = 0;
	sme.sme_refresh(&sme, &other);
	props = 0xFF;
	sme.sme_get_limits(&sme, &other, &lim, &props);
	KT_EXPECT_EQ(other.ed_state, ENVSYS_SINVALID);
	KT_EXPECT_EQ(props, 0u);
	KT_EXPECT_EQ(nseen, 0);
}

// target and current ask the firmware each read; min and max are the
// range attach read; all in whole MHz.
KTEST(vcmbox, the_frequency_nodes_read_in_mhz)
{
	firmware({{GET_MIN_CLOCKRATE, 700999999}, {GET_MAX_CLOCKRATE, 1000000000},
	    {GET_MAX_TEMPERATURE, 85000}, {GET_CLOCKRATE, 899999999}});
	attach();
	static const struct {
		const char *name;
		int mhz, asks;
	} rows[] = {{"target", 899, 1}, {"current", 899, 1}, {"min", 700, 0}, {"max", 1000, 0}};
	for (const auto &r : rows) {
		nseen = 0;
		int v = -1;
		KT_EXPECT_EQ(read_node(r.name, &v), 0);
		KT_EXPECT_EQ(v, r.mhz);
		KT_ASSERT_EQ(nseen, r.asks);
		if (r.asks)
			expect_request(0, GET_CLOCKRATE, CLK_ARM, 0);
	}
	// A failed clock read is the node's error.
	fail_tag = GET_CLOCKRATE;
	fail_how = 1;
	int v = 0;
	KT_EXPECT_EQ(read_node("current", &v), EIO + 100);
	fail_how = 2;
	KT_EXPECT_EQ(read_node("target", &v), EIO);
	fail_how = 3;
	KT_EXPECT_EQ(read_node("current", &v), EIO);
	// A node the driver did not make is not its.
	const node_rec *t = leaf("target");
	struct sysctlnode stray = t->node;
	stray.sysctl_num = 999;
	size_t len = sizeof(int);
	KT_EXPECT_EQ(t->node.sysctl_func(nullptr, 0, &v, &len, nullptr, 0, nullptr, nullptr, &stray),
	    EOPNOTSUPP);
}

// A new target goes to the firmware in Hz, clamped to the range; the
// same value as now, or a write to another node, asks nothing.
KTEST(vcmbox, a_new_target_is_clamped_to_the_range_and_set_in_hz)
{
	firmware({{GET_MIN_CLOCKRATE, 700000000}, {GET_MAX_CLOCKRATE, 1000000000},
	    {GET_MAX_TEMPERATURE, 85000}, {GET_CLOCKRATE, 800000000}});
	attach();
	// {written MHz, set MHz (0: no set)}
	static const struct {
		int mhz, set;
	} rows[] = {
		{900, 900}, {700, 700}, {699, 700}, {1, 700}, {-5, 700}, {1000, 1000}, {1001, 1000},
		{5000, 1000}, {800, 0},
	};
	for (const auto &r : rows) {
		nseen = 0;
		KT_EXPECT_EQ(write_node("target", r.mhz), 0);
		KT_ASSERT_EQ(nseen, r.set != 0 ? 2 : 1);
		expect_request(0, GET_CLOCKRATE, CLK_ARM, 0);
		if (r.set != 0)
			expect_request(1, SET_CLOCKRATE, CLK_ARM, (uint32_t)r.set * 1000000);
	}
	const char *others[] = {"current", "min", "max"};
	for (const char *o : others) {
		nseen = 0;
		KT_EXPECT_EQ(write_node(o, 950), 0);
		KT_EXPECT(nseen <= 1);
		for (int i = 0; i < nseen; i++)
			KT_EXPECT_NE(seen[i][2], SET_CLOCKRATE);
	}
	// A lookup that fails sets nothing.
	lookup_error = EPERM;
	nseen = 0;
	KT_EXPECT_EQ(write_node("target", 900), EPERM);
	lookup_error = 0;
	for (int i = 0; i < nseen; i++)
		KT_EXPECT_NE(seen[i][2], SET_CLOCKRATE);
	// The set's own failures.
	fail_tag = SET_CLOCKRATE;
	fail_how = 1;
	KT_EXPECT_EQ(write_node("target", 900), EIO + 100);
	fail_how = 2;
	KT_EXPECT_EQ(write_node("target", 900), EIO);
	fail_how = 3;
	KT_EXPECT_EQ(write_node("target", 900), EIO);
}

// Without the clock's range attach makes nothing; a node that cannot be
// made takes the tree back; a sensor the framework refuses is destroyed.
KTEST(vcmbox, attach_stops_at_each_failure)
{
	static const uint32_t range_tags[] = {GET_MIN_CLOCKRATE, GET_MAX_CLOCKRATE};
	for (uint32_t tag : range_tags)
		for (int how = 1; how <= 3; how++) {
			firmware({{GET_MIN_CLOCKRATE, 700000000}, {GET_MAX_CLOCKRATE, 1000000000},
			    {GET_MAX_TEMPERATURE, 85000}});
			fail_tag = tag;
			fail_how = how;
			attach();
			KT_EXPECT_EQ(nnodes, 0);
			KT_EXPECT(attached == nullptr);
			KT_EXPECT_EQ(nseen, tag == GET_MIN_CLOCKRATE ? 1 : 2);
		}
	for (int at = 0; at < 7; at++) {
		firmware({{GET_MIN_CLOCKRATE, 700000000}, {GET_MAX_CLOCKRATE, 1000000000},
		    {GET_MAX_TEMPERATURE, 85000}});
		create_fail_at = at;
		attach();
		create_fail_at = -1;
		KT_EXPECT_EQ(nnodes, at);
		KT_EXPECT_EQ(teardowns, 1);
		// The sensor comes all the same.
		KT_EXPECT(attached != nullptr);
	}
	// No temperature limit: the sensor without a maximum.
	firmware({{GET_MIN_CLOCKRATE, 700000000}, {GET_MAX_CLOCKRATE, 1000000000}});
	fail_tag = GET_MAX_TEMPERATURE;
	fail_how = 2;
	attach();
	KT_ASSERT(attached != nullptr);
	KT_EXPECT_EQ(attached->ed_flags & ENVSYS_FVALID_MAX, 0);
	KT_EXPECT_EQ(attached->ed_max, 0);
	KT_EXPECT_EQ(registered, 1);
	static const struct {
		int attach_err, register_err, registers;
	} refusals[] = {{EINVAL, 0, 0}, {0, EEXIST, 1}};
	for (const auto &r : refusals) {
		firmware({{GET_MIN_CLOCKRATE, 700000000}, {GET_MAX_CLOCKRATE, 1000000000},
		    {GET_MAX_TEMPERATURE, 85000}});
		attach_error = r.attach_err;
		register_error = r.register_err;
		attach();
		attach_error = register_error = 0;
		KT_EXPECT_EQ(registered, r.registers);
		KT_EXPECT_EQ(destroyed, 1);
	}
}
