// The one simulated air of a test machine, made on first use (with the
// capture and host peer that ZORVEX_WLAN_PCAP and ZORVEX_WLAN_PEER name),
// so every model of the test executable joins the same air.
#pragma once

#include "sim/dev/wlan_air.h"
#include "sim/machine/machine.h"

sim::wlan::Air &test_air(sim::Machine &m);
