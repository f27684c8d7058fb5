// A configuration without devices: empty device tree tables and device
// switches, so that tests attach their own drivers at run time.

#include "sys/types.h"
#include "sys/conf.h"
#include "sys/device.h"

const int sys_bdevsws = 8;
const int sys_cdevsws = 8;
const struct bdevsw *bdevsw0[8];
const struct cdevsw *cdevsw0[8];
struct devsw_conv devsw_conv0[1] = {{"", -1, -1, DEVNODE_DONTBOTHER, 0, 0, 0}};
int max_devsw_convs = 1;
const struct devsw_slot devsw_slots[] = {{nullptr, -1, -1}};

struct cfdata cfdata[1];
const short cfroots[] = {-1};
struct cfdriver *const cfdriver_list_initial[] = {nullptr};
const struct cfattachinit cfattachinit[] = {{nullptr, nullptr}};
const struct pdevinit pdevinit[] = {{nullptr, 0}};
