// Mass-storage device models on port 1 of the first Orion USB unit for the
// umass kernel tests: the Bulk-Only disk of sim/dev/usb/msc.* over a 1 MiB
// image in a temporary file, or a CBI floppy with an interrupt status
// endpoint, driven through "umassdev.*" hooks.

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "sim/dev/usb/msc.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"

namespace {

using sim::usb::Handshake;
using sim::usb::Msc;
using sim::usb::ScriptDev;

std::unique_ptr<ScriptDev> dev;
Msc *msc;
int msc_fd = -1;

std::unique_ptr<ScriptDev>
cbi_floppy()
{
	auto d = std::make_unique<ScriptDev>();
	d->device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x5a, 0x5a, 0x11, 0x00, 0x00, 0x01,
	    1, 2, 0, 1};
	// Interface 8/4/0: UFI over CBI with the command completion interrupt.
	d->config_desc = {9, 2, 39, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 3, 8, 4, 0, 0,
	    7, 5, 0x81, 2, 0x00, 0x02, 0,
	    7, 5, 0x02, 2, 0x00, 0x02, 0,
	    7, 5, 0x83, 3, 2, 0, 1};
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = {8, 3, 'Z', 0, 'r', 0, 'v', 0};
	d->strings[2] = {8, 3, 'F', 0, 'D', 0, 'D', 0};
	return d;
}

void
setup(sim::Machine &m)
{
	dev.reset();
	msc = nullptr;
	// arg & 0xff: the highest LUN (0xff: Get Max LUN stalls); arg >> 8:
	// 0 the Bulk-Only disk, 1 the CBI floppy, 2 the disk behind the
	// ISD-200 bridge, 3 the bridge's ATAPI drive whose strings come in
	// byte order. Port 1 of unit 0.
	m.test_hooks["umassdev.plug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, 0);
		if (u == nullptr)
			return -1;
		if ((v >> 8) == 1) {
			dev = cbi_floppy();
		} else {
			FILE *f = tmpfile();
			if (f == nullptr)
				return -1;
			const int fd = dup(fileno(f));
			fclose(f);
			uint8_t block[512];
			for (int b = 0; b < 2048; b++) {
				for (int i = 0; i < 512; i++)
					block[i] = (uint8_t)(b * 3 + i);
				if (pwrite(fd, block, 512, (off_t)b * 512) != 512)
					return -1;
			}
			msc_fd = fd;
			auto d = std::make_unique<Msc>(fd, 1 << 20, false);
			d->max_lun = (v & 0xff) == 0xff ? -1 : (int)(v & 0xff);
			if ((v >> 8) == 2 || (v >> 8) == 3)
				d->make_isd200((v >> 8) == 3);
			msc = d.get();
			dev = std::move(d);
		}
		dev->speed = sim::usb::High;
		u->ehci.plug(1, dev.get());
		return 0;
	};
	// The next command gets fault arg (Msc::Fault's order); -1 forgets
	// the faults not yet used.
	m.test_hooks["umassdev.fault"] = [](int64_t v) -> int64_t {
		if (msc == nullptr)
			return -1;
		if (v < 0)
			msc->faults.clear();
		else
			msc->faults.push_back((Msc::Fault)v);
		return 0;
	};
	// The next (arg >> 16, at least 1) requests of type (arg & 0xff) and
	// number (arg >> 8 & 0xff) stalled, ahead of the device's answers.
	m.test_hooks["umassdev.refuse"] = [](int64_t v) -> int64_t {
		if (dev == nullptr || (v >> 16) < 1)
			return -1;
		ScriptDev::Rule r;
		r.type = (uint8_t)v;
		r.request = (uint8_t)(v >> 8);
		r.hs = Handshake::Stall;
		r.times = (int)(v >> 16);
		dev->rules.insert(dev->rules.begin(), r);
		return 0;
	};
	// Byte (arg & 0xff) of the last SETUP packet of type (arg >> 8) the
	// device saw, or -1.
	m.test_hooks["umassdev.last_request"] = [](int64_t v) -> int64_t {
		const size_t k = (size_t)(v & 0xff);
		if (dev == nullptr || k >= 8)
			return -1;
		for (auto it = dev->requests.rbegin(); it != dev->requests.rend(); ++it)
			if ((*it)[0] == (uint8_t)(v >> 8))
				return (*it)[k];
		return -1;
	};
	m.test_hooks["umassdev.seed"] = [](int64_t v) -> int64_t {
		if (msc == nullptr)
			return -1;
		msc->rng.seed((unsigned)v);
		return 0;
	};
	m.test_hooks["umassdev.addr"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		dev->address = (uint8_t)v;
		return 0;
	};
	// Byte arg of the image.
	m.test_hooks["umassdev.byte"] = [](int64_t v) -> int64_t {
		uint8_t b;
		if (msc == nullptr || pread(msc_fd, &b, 1, (off_t)v) != 1)
			return -1;
		return b;
	};
	m.test_hooks["umassdev.commands"] = [](int64_t) -> int64_t {
		return msc != nullptr ? msc->commands : -1;
	};
	m.test_hooks["umassdev.resets"] = [](int64_t) -> int64_t {
		return msc != nullptr ? msc->resets : -1;
	};
	m.test_hooks["umassdev.tag"] = [](int64_t) -> int64_t {
		return msc != nullptr ? msc->last_tag : -1;
	};
	// The command length of the last command wrapper.
	m.test_hooks["umassdev.cdblen"] = [](int64_t) -> int64_t {
		return msc != nullptr ? msc->last_cdblen : -1;
	};
	// Byte arg of the last command wrapper's command.
	m.test_hooks["umassdev.cdb"] = [](int64_t v) -> int64_t {
		return msc != nullptr && v >= 0 && v < 16 ? msc->last_cdb[v] : -1;
	};
	// CLEAR_FEATURE(ENDPOINT_HALT) requests for endpoint arg.
	m.test_hooks["umassdev.clears"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		int64_t n = 0;
		for (const auto &r : dev->requests)
			n += r[0] == 0x02 && r[1] == 1 && r[4] == (uint8_t)v;
		return n;
	};
	// Byte arg of the last ADSC's data stage; -1 past its end.
	m.test_hooks["umassdev.adsc_byte"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		for (size_t i = dev->requests.size(); i-- > 0;)
			if (dev->requests[i][0] == 0x21 && dev->requests[i][1] == 0)
				return i < dev->request_data.size() && v >= 0 &&
				    (size_t)v < dev->request_data[i].size() ? dev->request_data[i][v] : -1;
		return -1;
	};
	// Class requests of number arg (0 ADSC, 0xff Bulk-Only reset).
	m.test_hooks["umassdev.class_requests"] = [](int64_t v) -> int64_t {
		if (dev == nullptr)
			return -1;
		int64_t n = 0;
		for (const auto &r : dev->requests)
			n += r[0] == 0x21 && r[1] == (uint8_t)v;
		return n;
	};
	// The CBI floppy: arg 1 stalls the next command block; arg 2 | v << 8
	// queues the 2-byte interrupt block v (low byte first); arg 3 queues
	// 512 data bytes on bulk IN; arg 4 | ep << 8 halts endpoint ep; arg
	// 5 | ep << 8 makes ep's next transactions fail (no handshake).
	m.test_hooks["umassdev.cbi"] = [](int64_t v) -> int64_t {
		if (dev == nullptr || msc != nullptr)
			return -1;
		switch (v & 0xff) {
		case 1: {
			ScriptDev::Rule r;
			r.type = 0x21;
			r.request = 0;
			r.hs = Handshake::Stall;
			r.times = 1;
			dev->rules.push_back(r);
			return 0;
		}
		case 2:
			dev->eps[0x83].in.push_back({(uint8_t)(v >> 8), (uint8_t)(v >> 16)});
			return 0;
		case 3:
			dev->eps[0x81].in.push_back(ScriptDev::Bytes(512, 0x5a));
			return 0;
		case 4:
			dev->eps[(int)(v >> 8)].halted = true;
			return 0;
		case 5:
			for (int i = 0; i < 8; i++)
				dev->eps[(int)(v >> 8)].inject.push_back(Handshake::XactErr);
			return 0;
		default: {
			// Answer every ADSC with an empty status stage.
			ScriptDev::Rule r;
			r.type = 0x21;
			r.request = 0;
			dev->rules.push_back(r);
			return 0;
		}
		}
	};
}

ktest_host::TestSetup umass_setup(setup);

} // namespace
