/*
 * Declares the records and calls that turn configuration entries into a tree of attached devices.
 * A driver record heads a list of its attachments, a candidate entry names both by string, and an
 * attached device points at all three and at its parent. The search calls hand back a candidate,
 * the attach calls take one and yield a device, and the detach calls take devices down again. The
 * device, driver and table lists are globals shared by these calls, with a mutex, a generation
 * number and reader and writer counts declared beside the device list.
 */
#ifndef _SYS_DEVICE_H_
#define _SYS_DEVICE_H_

// The device tree: drivers, their attachments, the candidate entries of
// the generated configuration tables, and the attached devices.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/link_set.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "common/lib/libprop/proplib.h"

struct lwp;
struct ifnet;

typedef struct device *device_t;
typedef struct cfdata *cfdata_t;
typedef struct cfdriver *cfdriver_t;
typedef struct cfattach *cfattach_t;

enum devclass_t : int {
	DV_DULL = 0,
	DV_CPU = 1,
	DV_DISK = 2,
	DV_IFNET = 3,
	DV_TAPE = 4,
	DV_TTY = 5,
	DV_AUDIODEV = 6,
	DV_DISPLAYDEV = 7,
	DV_BUS = 8,
	DV_VIRTUAL = 9,
};

enum devact_t : int {
	DVACT_DEACTIVATE = 0,
};

enum devactive_t : int {
	DVA_SYSTEM = 0,
	DVA_HARDWARE = 1,
};

// Device flags; an attachment's flags share the bit space.
enum : int {
	DVF_ACTIVE = 0x01,
	DVF_PRIV_ALLOC = 0x02,
	DVF_POWER_HANDLERS = 0x04,
	DVF_CLASS_SUSPENDED = 0x08,
	DVF_DRIVER_SUSPENDED = 0x10,
	DVF_BUS_SUSPENDED = 0x20,
	DVF_DETACH_SHUTDOWN = 0x80,
	// Aliases of the bits above, so a test with either spelling gives the same answer. Bits
	// combine: an active device marked for detaching at shutdown has 0x01 | 0x80 = 0x81.
	DEV_ACTIVE = DVF_ACTIVE,
	DEV_PRIV_SEPARATE = DVF_PRIV_ALLOC,
	DEV_POWER_HANDLERS = DVF_POWER_HANDLERS,
	DEV_CLASS_SUSPENDED = DVF_CLASS_SUSPENDED,
	DEV_DRIVER_SUSPENDED = DVF_DRIVER_SUSPENDED,
	DEV_BUS_SUSPENDED = DVF_BUS_SUSPENDED,
	DEV_DETACH_AT_SHUTDOWN = DVF_DETACH_SHUTDOWN,
};

// Candidate states.
enum : short {
	FSTATE_NOTFOUND = 0,
	FSTATE_FOUND = 1,
	FSTATE_STARRED = 2,
	FSTATE_DISABLED_STARRED = 3,
	FSTATE_DISABLED = 4,
};

// Detach flags.
enum : int {
	DETACH_FORCE = 0x01,
	DETACH_QUIET = 0x02,
	DETACH_SHUTDOWN = 0x04,
	CFDETACH_FORCE = DETACH_FORCE,
	CFDETACH_QUIET = DETACH_QUIET,
	CFDETACH_SHUTDOWN = DETACH_SHUTDOWN,
};

// Results of a bus's print routine for an unclaimed child.
enum : int {
	QUIET = 0,
	UNCONF = 1,
	UNSUPP = 2,
};

// A null pointer, so code that is handed a parent must test it before reading its fields.
#define ROOT ((device_t)nullptr)

// Leaves room for 15 characters and the NUL. The driver-control and wedge records carry device
// names in 16-byte fields of their own, so a longer name here would not fit there.
inline constexpr int DEVICE_XNAME_SIZE = 16;
inline constexpr int DEVICE_SUSPENSORS_MAX = 16;

struct cfparent {
	const char	*cfp_iattr;	// interface attribute
	const char	*cfp_parent;	// parent driver, null: any
	int		 cfp_unit;	// -1: any
};

struct cflocdesc {
	const char	*cld_name;
	const char	*cld_defaultstr;	// null: no default
	// Means nothing while cld_defaultstr is null: 0 can be a real default, so test the string
	// first.
	int		 cld_default;
};

struct cfiattrdata {
	const char	*ci_name;
	// Locators travel as bare int pointers without a count, so the length of such an array has to
	// come from here.
	int		 ci_loclen;
	const struct cflocdesc *ci_locdesc;	// ci_loclen descriptions
};

// Refers to its driver and attachment by name, not by pointer; config_cfdriver_lookup and
// config_cfattach_lookup take such names. The state in cf_fstate changes at run time, which is why
// the cfdata table is not const while the other generated tables are.
struct cfdata {
	const char	*cf_name;	// driver
	const char	*cf_atname;	// attachment
	short		 cf_unit;
	short		 cf_fstate;
	int		*cf_loc;
	int		 cf_flags;
	const struct cfparent *cf_pspec;
};

// Linked through ca_list into the cd_attach list of its driver. The link lies inside the record,
// so one record can be on only one driver's list at a time.
struct cfattach {
	const char	*ca_name;
	LIST_ENTRY(cfattach) ca_list;
	size_t		 ca_devsize;
	int		 ca_flags;
	int		(*ca_match)(device_t, cfdata_t, void *);
	// Returns nothing, unlike match and detach, so a failure cannot be reported through the
	// result.
	void		(*ca_attach)(device_t, device_t, void *);
	int		(*ca_detach)(device_t, int);
	int		(*ca_activate)(device_t, devact_t);
	int		(*ca_rescan)(device_t, const char *, const int *);
	void		(*ca_childdetached)(device_t, device_t);
};
LIST_HEAD(cfattachlist, cfattach);

struct cfdriver {
	LIST_ENTRY(cfdriver) cd_list;
	struct cfattachlist cd_attach;
	device_t	*cd_devs;
	const char	*cd_name;
	enum devclass_t	 cd_class;
	int		 cd_ndevs;
	const struct cfiattrdata *const *cd_attrs;
};
LIST_HEAD(cfdriverlist, cfdriver);

// The generated table of a driver's attachments.
struct cfattachinit {
	const char	*cfai_name;
	struct cfattach *const *cfai_list;
};

// The configuration's pseudo-devices, in its order, with their counts.
struct pdevinit {
	const char	*pdev_name;
	int		 pdev_count;
};

// A pseudo-device's attach routine: its record joins the link set
// pseudo_devices beside the routine, and the configuration's entry of the
// same name calls it (a device the image lacks has no record).
struct pseudo_device {
	const char	*pd_name;
	void		(*pd_attach)(int);
};
// The name is pasted, so the routine must be called name##attach, take an int and be declared
// before the macro is used. PSEUDO_DEVICE(drvctl) makes the record pseudo_device_drvctl with the
// name "drvctl" and the routine drvctlattach.
#define PSEUDO_DEVICE(name)                                                  \
	static const struct pseudo_device pseudo_device_##name = {#name,       \
	    name##attach};                                                     \
	__link_set_add_rodata(pseudo_devices, pseudo_device_##name)
__link_set_decl(pseudo_devices, const struct pseudo_device);

// Puts a whole candidate table on a queue. The entries have no link field of their own, so further
// tables can join only through a node like this one.
struct cftable {
	cfdata_t	 ct_cfdata;
	TAILQ_ENTRY(cftable) ct_list;
};
TAILQ_HEAD(cftablelist, cftable);

typedef int (*cfprint_t)(void *, const char *);
// config_stdsubmatch has this type and can be passed as it is; config_match lacks the locator
// argument and cannot.
typedef int (*cfsubmatch_t)(device_t, cfdata_t, const int *, void *);

// Who suspended a device.
struct device_suspensor {
	const struct device_suspensor *ds_delegator;
	char	ds_name[32];
};

enum : int {
	// In the same order as the suspended bits of the device flags: 0x08 << level gives 0x08 for
	// class, 0x10 for driver and 0x20 for bus.
	PMF_LEVEL_CLASS = 0,
	PMF_LEVEL_DRIVER = 1,
	PMF_LEVEL_BUS = 2,
};
typedef int devact_level_t;

struct pmf_qual {
	const struct device_suspensor *pq_suspensor;
	devact_level_t	pq_actlvl;
};
typedef struct pmf_qual pmf_qual_t;

// Ownership is kept as data, a holder and counts, beside the mutex and condition variable, rather
// than by the mutex alone.
struct device_lock {
	int		 dvl_nwait;
	int		 dvl_nlock;
	struct lwp	*dvl_holder;
	kmutex_t	 dvl_mtx;
	kcondvar_t	 dvl_cv;
};
typedef struct device_lock *device_lock_t;

struct device_garbage {
	device_t	*dg_devs;
	int		 dg_ndevs;
};

typedef void (*device_activity_t)(device_t, devactive_t);

// Holds no list of its children: the tree is recorded only upwards, in dv_parent, so finding the
// children of a device takes a walk over the devices.
struct device {
	enum devclass_t	 dv_class;
	TAILQ_ENTRY(device) dv_list;
	cfdata_t	 dv_cfdata;
	cfdriver_t	 dv_cfdriver;
	cfattach_t	 dv_cfattach;
	int		 dv_unit;
	char		 dv_xname[DEVICE_XNAME_SIZE];
	device_t	 dv_parent;
	int		 dv_depth;
	int		 dv_flags;
	void		*dv_private;
	// Because of that word the pointer is not the start of its allocation; step back to the word
	// before freeing.
	int		*dv_locators;	// the word before holds the copy's size
	prop_dictionary_t dv_properties;

	size_t		 dv_activity_count;
	device_activity_t *dv_activity_handlers;

	// Power hooks come in three layers, driver, bus and class, and the sets differ: the class
	// layer has no shutdown hook, and the driver layer has no deregister hook.
	bool		(*dv_driver_suspend)(device_t, const pmf_qual_t *);
	bool		(*dv_driver_resume)(device_t, const pmf_qual_t *);
	bool		(*dv_driver_shutdown)(device_t, int);
	bool		(*dv_driver_child_register)(device_t);

	void		*dv_bus_private;
	bool		(*dv_bus_suspend)(device_t, const pmf_qual_t *);
	bool		(*dv_bus_resume)(device_t, const pmf_qual_t *);
	bool		(*dv_bus_shutdown)(device_t, int);
	void		(*dv_bus_deregister)(device_t);

	void		*dv_class_private;
	bool		(*dv_class_suspend)(device_t, const pmf_qual_t *);
	bool		(*dv_class_resume)(device_t, const pmf_qual_t *);
	void		(*dv_class_deregister)(device_t);

	// Same type as alldevs_gen and di_gen, so a walk's generation compares with these without
	// narrowing.
	uint64_t	 dv_add_gen;
	uint64_t	 dv_del_gen;

	struct device_lock dv_lock;
	// Holds pointers, not copies: a suspensor record must outlive its entry here. There are 16
	// slots for each layer, so one full layer leaves the others their room.
	const struct device_suspensor *dv_bus_suspensors[DEVICE_SUSPENSORS_MAX];
	const struct device_suspensor *dv_driver_suspensors[DEVICE_SUSPENSORS_MAX];
	const struct device_suspensor *dv_class_suspensors[DEVICE_SUSPENSORS_MAX];
	struct device_garbage dv_garbage;
};
TAILQ_HEAD(devicelist, device);

// Device walks.
enum deviter_flags_t : int {
	// Combining flags yields an int, which C++ does not turn back into the enum: DEVITER_F_RW |
	// DEVITER_F_LEAVES_FIRST is 0x5 and needs a cast to deviter_flags_t before it is passed on.
	DEVITER_F_RW = 0x1,
	DEVITER_F_SHUTDOWN = 0x2,
	DEVITER_F_LEAVES_FIRST = 0x4,
	DEVITER_F_ROOT_FIRST = 0x8,
	DEVITER_WRITER = DEVITER_F_RW,
	DEVITER_SHUTDOWN = DEVITER_F_SHUTDOWN,
	DEVITER_LEAVES_FIRST = DEVITER_F_LEAVES_FIRST,
	DEVITER_ROOT_FIRST = DEVITER_F_ROOT_FIRST,
};

// The caller's state of one walk; keep it in place from the start of the walk until
// deviter_release.
struct deviter {
	device_t	 di_prev;
	int		 di_flags;
	int		 di_curdepth;
	int		 di_maxdepth;
	uint64_t	 di_gen;
};
typedef struct deviter deviter_t;

// The generated tables of the kernel configuration.
extern struct cfdata cfdata[];
extern const short cfroots[];
extern struct cfdriver *const cfdriver_list_initial[];
extern const struct cfattachinit cfattachinit[];
extern const struct pdevinit pdevinit[];

extern struct devicelist alldevs;
extern struct cfdriverlist allcfdrivers;
extern struct cftablelist allcftables;
extern kmutex_t alldevs_mtx;
extern uint64_t alldevs_gen;
extern int alldevs_nread, alldevs_nwrite;
extern bool alldevs_garbage;
extern bool detachall;
extern bool config_initialized;
extern int config_pending;
extern bool root_is_mounted;
extern bool config_do_twiddle;
extern device_t booted_device;

// Set-up and registration.
void	config_init(void);
void	config_init_mi(void);
int	config_cfdriver_attach(struct cfdriver *);
int	config_cfdriver_detach(struct cfdriver *);
// The driver is given by name and its record holds the attachment list, so the driver has to be
// registered first.
int	config_cfattach_attach(const char *, struct cfattach *);
int	config_cfattach_detach(const char *, struct cfattach *);
int	config_cfdata_attach(cfdata_t, int);
int	config_cfdata_detach(cfdata_t);
int	config_init_component(struct cfdriver *const *, const struct cfattachinit *, cfdata_t);
int	config_fini_component(struct cfdriver *const *, const struct cfattachinit *, cfdata_t);
struct cfdriver *config_cfdriver_lookup(const char *);
struct cfattach *config_cfattach_lookup(const char *, const char *);
const struct cfiattrdata *cfiattr_lookup(const char *, const struct cfdriver *);
const char *cfdata_ifattr(const struct cfdata *);
int	ifattr_match(const char *, const char *);
// The const applies to the pointer, since device_t is a pointer type; the device itself stays
// writable.
int	cfparent_match(const device_t, const struct cfparent *);

// Search and attach.
cfdata_t config_search_loc(cfsubmatch_t, device_t, const char *, const int *, void *);
cfdata_t config_search_ia(cfsubmatch_t, device_t, const char *, void *);
cfdata_t config_rootsearch(cfsubmatch_t, const char *, void *);
int	config_match(device_t, cfdata_t, void *);
int	config_stdsubmatch(device_t, cfdata_t, const int *, void *);
// The fullest form. config_found_ia leaves out locators and submatch, and config_found the
// interface attribute as well.
device_t config_found_sm_loc(device_t, const char *, const int *, void *, cfprint_t,
	    cfsubmatch_t);
device_t config_found_ia(device_t, const char *, void *, cfprint_t);
device_t config_found(device_t, void *, cfprint_t);
device_t config_attach_loc(device_t, cfdata_t, const int *, void *, cfprint_t);
device_t config_attach(device_t, cfdata_t, void *, cfprint_t);
device_t config_rootfound(const char *, void *);
device_t config_attach_pseudo(cfdata_t);
int	config_detach(device_t, int);
int	config_detach_children(device_t, int);
bool	config_detach_all(int);
int	config_deactivate(device_t);

// Units and walks.
device_t device_lookup(cfdriver_t, int);
void	*device_lookup_private(cfdriver_t, int);
device_t device_find_by_driver_unit(const char *, int);
device_t device_find_by_xname(const char *);
// deviter_first takes the flags itself, so it replaces this call and the first deviter_next. A
// loop that is left early still needs deviter_release.
void	deviter_init(deviter_t *, deviter_flags_t);
device_t deviter_first(deviter_t *, deviter_flags_t);
device_t deviter_next(deviter_t *);
void	deviter_release(deviter_t *);

// Board hooks, called around every attach.
void	device_register(device_t, void *);
void	device_register_post_config(device_t, void *);
// The board's last start-up hook before the first process; 0 when done.
int	machdep_init(void);

// Deferred configuration and finalisation.
void	config_defer(device_t, void (*)(device_t));
void	config_interrupts(device_t, void (*)(device_t));
void	config_mountroot(device_t, void (*)(device_t));
// Pair each call with one config_pending_decr, on error paths too, or the count stays above zero.
void	config_pending_incr(void);
void	config_pending_decr(void);
void	config_deferred(device_t);
void	config_create_interruptthreads(void);
void	config_create_mountrootthreads(void);
// The routine returns an int here, so one written for the deferring calls above, which returns
// nothing, does not fit.
int	config_finalize_register(device_t, int (*)(device_t));
void	config_finalize(void);
void	config_twiddle_init(void);
void	config_twiddle_fn(void *);
void	config_process_deferred_for(device_t parent);	// the queue of children

bool	device_active(device_t, devactive_t);
bool	device_active_register(device_t, device_activity_t);
void	device_active_deregister(device_t, device_activity_t);

void	kernconfig_lock_init(void);
void	kernconfig_lock(void);
void	kernconfig_unlock(void);
bool	kernconfig_is_held(void);

// Accessors.
devclass_t device_class(device_t);
cfdata_t device_cfdata(device_t);
cfdriver_t device_cfdriver(device_t);
cfattach_t device_cfattach(device_t);
int	device_unit(device_t);
const char *device_xname(device_t);
device_t device_parent(device_t);
int	device_locator(device_t, u_int);
void	*device_private(device_t);
prop_dictionary_t device_properties(device_t);
bool	device_is_a(device_t, const char *);
bool	device_is_ancestor_of(device_t, device_t);
bool	device_is_enabled(device_t);
bool	device_is_active(device_t);
bool	device_has_power(device_t);
bool	device_activation(device_t, devact_level_t);

// Messages of and about a device.
void	device_printf(device_t, const char *, ...) __printflike(2, 3);
// The format is argument 2 and its values start at 3, so the compiler can check them; pass outside
// text through "%s", not as the format.
void	aprint_normal_dev(device_t, const char *, ...) __printflike(2, 3);
void	aprint_error_dev(device_t, const char *, ...) __printflike(2, 3);
void	aprint_verbose_dev(device_t, const char *, ...) __printflike(2, 3);
void	aprint_naive_dev(device_t, const char *, ...) __printflike(2, 3);
void	aprint_debug_dev(device_t, const char *, ...) __printflike(2, 3);
void	aprint_normal_ifnet(struct ifnet *, const char *, ...) __printflike(2, 3);
void	aprint_error_ifnet(struct ifnet *, const char *, ...) __printflike(2, 3);
void	aprint_verbose_ifnet(struct ifnet *, const char *, ...) __printflike(2, 3);
void	aprint_naive_ifnet(struct ifnet *, const char *, ...) __printflike(2, 3);
void	aprint_debug_ifnet(struct ifnet *, const char *, ...) __printflike(2, 3);

// A routine that does nothing, for drivers without children to forget.
void	null_childdetached(device_t, device_t);

// Event reports of the driver-control device.
void	devmon_insert(const char *, prop_dictionary_t);

// The root of the board's device tree.
void	cpu_configure(void);

#endif
