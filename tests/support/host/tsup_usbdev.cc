// USB device models on the Orion units' ports for kernel tests: a test
// links this file as a host source and drives the devices through the
// "usbdev.*" hooks of tests/support/tsup_usbdev.h.

#include <map>
#include <memory>

#include "sim/dev/usb/script_dev.h"
#include "sim/soc/orion/usb.h"
#include "tests/runner/host/runner.h"
#include "tests/support/host/tsup_usbdev_port.h"

namespace {

using sim::usb::Handshake;
using sim::usb::ScriptDev;

// One device a port, by unit << 8 | port.
std::map<int, std::unique_ptr<ScriptDev>> devs;
int current = -1;

ScriptDev *
cur()
{
	auto it = devs.find(current);
	return it != devs.end() ? it->second.get() : nullptr;
}

// A high-speed device with one configuration: bulk IN 1 and OUT 2 of 512
// bytes, interrupt IN 3 of 64 bytes.
void
fill_default(ScriptDev *d)
{
	d->device_desc = {18, 1, 0x00, 0x02, 0xff, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01,
	    1, 2, 3, 1};
	d->config_desc = {9, 2, 39, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 3, 0xff, 0, 0, 0,
	    7, 5, 0x81, 2, 0x00, 0x02, 0,
	    7, 5, 0x02, 2, 0x00, 0x02, 0,
	    7, 5, 0x83, 3, 64, 0, 4};
	d->strings[0] = {4, 3, 0x09, 0x04};
}

// A rule for requests of type (v & 0xff), number (v >> 8 & 0xff) and
// value (v >> 16 & 0xffff; bit 32: any), first or last.
int64_t
add_rule(int64_t v, bool first)
{
	ScriptDev *d = cur();
	if (d == nullptr)
		return -1;
	ScriptDev::Rule r;
	r.type = (uint8_t)v;
	r.request = (uint8_t)(v >> 8);
	r.value = (v >> 32) & 1 ? -1 : (int)((v >> 16) & 0xffff);
	d->rules.insert(first ? d->rules.begin() : d->rules.end(), r);
	return 0;
}

void
setup(sim::Machine &m)
{
	devs.clear();
	current = -1;
	// A fresh device of speed (arg >> 8 & 0xff) on port (arg & 0xff) of
	// unit (arg >> 16); it becomes the current one.
	m.test_hooks["usbdev.plug"] = [&m](int64_t v) -> int64_t {
		const int port = (int)(v & 0xff), speed = (int)((v >> 8) & 0xff);
		const unsigned unit = (unsigned)(v >> 16);
		sim::orion::Usb *u = sim::orion::usb_unit(m, unit);
		TsupUsbPort other = tsup_usbdev_other_port();
		if (u == nullptr && other == nullptr)
			return -1;
		auto d = std::make_unique<ScriptDev>();
		d->speed = speed;
		fill_default(d.get());
		const int key = (int)unit << 8 | port;
		if (u != nullptr)
			u->ehci.plug(port, d.get());
		else if (!other(m, port, d.get()))
			return -1;
		devs[key] = std::move(d);
		current = key;
		return 0;
	};
	m.test_hooks["usbdev.unplug"] = [&m](int64_t v) -> int64_t {
		sim::orion::Usb *u = sim::orion::usb_unit(m, (unsigned)(v >> 16));
		TsupUsbPort other = tsup_usbdev_other_port();
		if (u == nullptr)
			return other != nullptr && other(m, (int)(v & 0xff), nullptr) ? 0 : -1;
		u->ehci.unplug((int)(v & 0xff));
		return 0;
	};
	m.test_hooks["usbdev.addr"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr)
			return -1;
		if (v >= 0)
			d->address = (uint8_t)v;
		return d->address;
	};
	// An IN transfer of (arg >> 8 & 0xffffff) bytes on endpoint (arg & 0xff),
	// byte i being (i + arg >> 32) & 0xff.
	m.test_hooks["usbdev.in"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr)
			return -1;
		const uint32_t n = (uint32_t)((v >> 8) & 0xffffff), seed = (uint32_t)(v >> 32);
		ScriptDev::Bytes b(n);
		for (uint32_t i = 0; i < n; i++)
			b[i] = (uint8_t)(i + seed);
		d->eps[(int)(v & 0xff)].in.push_back(std::move(b));
		return 0;
	};
	// Byte (arg >> 8 & 0xff) appended to the last IN transfer queued on
	// endpoint (arg & 0xff), or with bit 16 set, starting a new one.
	m.test_hooks["usbdev.in_byte"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr)
			return -1;
		auto &q = d->eps[(int)(v & 0xff)].in;
		if ((v >> 16) & 1 || q.empty())
			q.push_back({});
		q.back().push_back((uint8_t)(v >> 8));
		return 0;
	};
	// Control reads answered whole, past the wLength asked (arg 1), or not.
	m.test_hooks["usbdev.overrun"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr)
			return -1;
		d->overrun = v != 0;
		return 0;
	};
	// Byte (arg & 0xff) put into the configuration at offset (arg >> 8),
	// its total length counting it.
	m.test_hooks["usbdev.config_insert"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		const size_t at = (size_t)(v >> 8);
		if (d == nullptr || at > d->config_desc.size())
			return -1;
		d->config_desc.insert(d->config_desc.begin() + (long)at, (uint8_t)v);
		const size_t n = d->config_desc.size();
		d->config_desc[2] = (uint8_t)n;
		d->config_desc[3] = (uint8_t)(n >> 8);
		return 0;
	};
	// Byte (v >> 8) of the configuration set to (v & 0xff).
	m.test_hooks["usbdev.config_set"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		const size_t at = (size_t)(v >> 8);
		if (d == nullptr || at >= d->config_desc.size())
			return -1;
		d->config_desc[at] = (uint8_t)v;
		return 0;
	};
	// The configuration without its interrupt endpoint: bulk IN 1 and OUT 2 only.
	m.test_hooks["usbdev.bulk_only"] = [](int64_t) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr)
			return -1;
		d->config_desc.resize(32);
		d->config_desc[2] = 32;
		d->config_desc[13] = 2;
		return 0;
	};
	// Handshake (arg >> 8 & 0xff: 1 NAK, 2 STALL, 3 transaction error,
	// 4 babble) given (arg >> 16) times on endpoint (arg & 0xff) instead of data.
	m.test_hooks["usbdev.inject"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr)
			return -1;
		for (int64_t i = 0; i < (v >> 16); i++)
			d->eps[(int)(v & 0xff)].inject.push_back((Handshake)((v >> 8) & 0xff));
		return 0;
	};
	// IN endpoint (arg & 0xff) hands out a numbered packet of (arg >> 8)
	// bytes in every transaction, numbered from 0.
	m.test_hooks["usbdev.stream"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr)
			return -1;
		d->stream_in = (int)(v & 0xff);
		d->stream_len = (uint32_t)(v >> 8);
		d->stream_seq = 0;
		return 0;
	};
	// Endpoint (arg & 0xff) halts after (arg >> 8) packets.
	m.test_hooks["usbdev.stall_after"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr)
			return -1;
		d->eps[(int)(v & 0xff)].stall_after = (int)(v >> 8);
		return 0;
	};
	// The count of OUT bytes endpoint (arg & 0xff) took, or with arg >> 8
	// non-zero, byte (arg >> 8) - 1 of them.
	m.test_hooks["usbdev.out"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr)
			return -1;
		const ScriptDev::Bytes &o = d->eps[(int)(v & 0xff)].out;
		const int64_t i = (v >> 8) - 1;
		if (i < 0)
			return (int64_t)o.size();
		return (size_t)i < o.size() ? o[(size_t)i] : -1;
	};
	// Packets endpoint (arg) moved.
	m.test_hooks["usbdev.packets"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr)
			return -1;
		const ScriptDev::Endpoint &e = d->eps[(int)v];
		return (v & 0x80) ? e.in_packets : e.out_packets;
	};
	// Byte (arg & 0xff; 8 and on: the data stage's byte - 8) of the
	// (arg >> 16)-th SETUP packet the device saw, or -1.
	m.test_hooks["usbdev.request"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		const size_t i = (size_t)(v >> 16), k = (size_t)(v & 0xffff);
		if (d == nullptr || i >= d->requests.size())
			return -1;
		if (k < 8)
			return d->requests[i][k];
		return k - 8 < d->request_data[i].size() ? d->request_data[i][k - 8] : -1;
	};
	// Requests of type (arg & 0xff) and number (arg >> 8 & 0xff) are
	// answered with an empty ACKed data stage.
	m.test_hooks["usbdev.accept"] = [](int64_t v) -> int64_t {
		return add_rule(v | (int64_t)1 << 32, false);
	};
	// Requests of type (arg & 0xff), number (arg >> 8 & 0xff) and value
	// (arg >> 16 & 0xffff; bit 32: any) are answered, ahead of every
	// earlier rule, with the bytes "usbdev.answer_byte" appends.
	m.test_hooks["usbdev.answer"] = [](int64_t v) -> int64_t { return add_rule(v, true); };
	m.test_hooks["usbdev.answer_byte"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr || d->rules.empty())
			return -1;
		d->rules.front().data.push_back((uint8_t)v);
		return 0;
	};
	// The last rule added answers only this many more requests.
	m.test_hooks["usbdev.answer_times"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr || d->rules.empty())
			return -1;
		d->rules.front().times = (int)v;
		return 0;
	};
	// The last rule added answers with handshake arg (as "usbdev.inject")
	// in its data stage instead of its bytes.
	m.test_hooks["usbdev.answer_hs"] = [](int64_t v) -> int64_t {
		ScriptDev *d = cur();
		if (d == nullptr || d->rules.empty())
			return -1;
		d->rules.front().hs = (Handshake)v;
		return 0;
	};
	// SETUP packets the device saw.
	m.test_hooks["usbdev.requests"] = [](int64_t) -> int64_t {
		ScriptDev *d = cur();
		return d != nullptr ? (int64_t)d->requests.size() : -1;
	};
}

ktest_host::TestSetup usbdev_setup(setup);

} // namespace

TsupUsbPort &
tsup_usbdev_other_port()
{
	static TsupUsbPort port = nullptr;
	return port;
}
