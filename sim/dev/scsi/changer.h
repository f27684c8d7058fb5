// A medium changer on the SCSI bus model: pickers, storage slots, portals
// and drives with their media and volume tags; the element address and
// capabilities mode pages, READ ELEMENT STATUS (shorter than asked when
// told), MOVE MEDIUM, EXCHANGE MEDIUM, POSITION TO ELEMENT, INITIALIZE
// ELEMENT STATUS, SEND VOLUME TAG, and a unit attention when the door is
// opened.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/dev/scsi/scsi_bus.h"

namespace sim::scsi {

class Changer : public Unit {
public:
	enum Type { Picker = 0, Slot = 1, Portal = 2, Drive = 3 };
	struct Element {
		bool full = false;
		std::string tag;	// primary volume tag, blanks trimmed
		uint16_t serial = 0;
		int source = -1;	// address the medium came from
		bool except = false;
		uint8_t asc = 0, ascq = 0;
	};
	// first address and elements, per type
	std::array<uint16_t, 4> first = {0x0001, 0x1000, 0x0010, 0x0100};
	std::array<std::vector<Element>, 4> elements;
	std::array<uint8_t, 4> move_mask = {0x0f, 0x0f, 0x0f, 0x0f};
	std::array<uint8_t, 4> exchange_mask = {0x0f, 0x0f, 0x0f, 0x0f};
	std::string vendor = "ZORVEX", product = "LIBRARY", revision = "1.0";
	unsigned report_max = 0;	// at most this many descriptors; 0 all
	uint64_t moves = 0, exchanges = 0, positions = 0, inits = 0;
	int picker_at = -1;		// where POSITION TO ELEMENT left the picker
	uint64_t door_after = 0;	// the door opens at this MOVE MEDIUM (0 never)
	uint64_t move_commands = 0;

	Changer(unsigned pickers, unsigned slots, unsigned portals, unsigned drives);
	// The door was opened and closed: the next command meets a unit
	// attention 0x28/0x00.
	void door() { door_event = true; }
	void start(Exchange &x) override;
	void finish(Exchange &x) override;
	void reset() override { power_on = true; }
	// The element at address a, or null; its type in *type.
	Element *at(unsigned a, int *type = nullptr);

private:
	void read_element_status(Exchange &x);
	bool door_event = false, power_on = false;
};

// A changer of a board's command line at target id: "changer" (a picker,
// 10 slots, a portal and 2 drives; slots 1-4 full, tagged TAPE01-TAPE04)
// with ",door=N" to open the door as the N-th MOVE MEDIUM arrives (that
// command meets the unit attention). Null with *err.
Changer *add_changer(Bus &b, unsigned id, const std::string &spec, std::string *err);

} // namespace sim::scsi
