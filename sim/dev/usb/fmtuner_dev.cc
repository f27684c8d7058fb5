/*
 * Builds a scripted USB FM tuner whose vendor reads are answered from rules, so a reply changes by
 * rewriting rule data. The logging variant takes over the same descriptors and rules and prints
 * each vendor read before the base class handles it.
 */
#include "sim/dev/usb/fmtuner_dev.h"

#include <cstdio>

namespace sim::usb {

std::unique_ptr<ScriptDev>
make_fmtuner_function()
{
	auto d = std::make_unique<ScriptDev>();
	d->device_desc = {18, 1, 0x10, 0x01, 0, 0, 0, 64, 0xb4, 0x04, 0x02, 0x10, 0x00, 0x01,
	    1, 2, 0, 1};
	d->config_desc = {9, 2, 18, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 0, 0xff, 0x00, 0x00, 0};
	// Every reply starts as 0x00; fmtuner_answer() later finds these rules by their type, 0xc0.
	for (uint8_t r = 0; r <= 2; r++)
		d->rules.push_back({0xc0, r, -1, {0x00}});
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = {14, 3, 'Z', 0, 'o', 0, 'r', 0, 'v', 0, 'e', 0, 'x', 0};
	d->strings[2] = {18, 3, 'F', 0, 'M', 0, ' ', 0, 'R', 0, 'a', 0, 'd', 0, 'i', 0, 'o', 0};
	d->speed = High;
	return d;
}

namespace {

class LoggingTuner : public ScriptDev {
public:
	Handshake setup(int ep, const uint8_t req[8]) override
	{
		if (req[0] == 0xc0)
			fprintf(stderr, "fmtuner: request %x value %x index %x\n", req[1],
			    req[2] | req[3] << 8, req[4] | req[5] << 8);
		return ScriptDev::setup(ep, req);
	}
};

} // namespace

std::unique_ptr<ScriptDev>
make_logging_fmtuner()
{
	auto d = std::make_unique<LoggingTuner>();
	// Copied field by field, so anything newly set in make_fmtuner_function() must be added here.
	auto proto = make_fmtuner_function();
	d->device_desc = proto->device_desc;
	d->config_desc = proto->config_desc;
	d->rules = proto->rules;
	d->strings = proto->strings;
	d->speed = proto->speed;
	return d;
}

void
fmtuner_answer(ScriptDev *d, uint8_t answer)
{
	for (ScriptDev::Rule &r : d->rules)
		if (r.type == 0xc0)
			r.data = {answer};
}

} // namespace sim::usb
