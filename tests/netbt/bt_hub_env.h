// What the tests of the hub's peer drivers share: the hub's request from
// a peer dictionary, and a listener that lets the peer's link in.
#ifndef _TESTS_NETBT_BT_HUB_ENV_H_
#define _TESTS_NETBT_BT_HUB_ENV_H_

#include "sys/types.h"

// BTHUB_IOC_ATTACH or BTHUB_IOC_DETACH with the dictionary's text.
int	bt_hub_ioctl(u_long cmd, const char *plist);
// An L2CAP listener that takes nothing: the unit accepts the peer's link
// only while someone listens.
void	bt_listen_idle(void);

#endif
