#include "sim/dev/usb/printer_dev.h"

#include <cstdio>

namespace sim::usb {

std::unique_ptr<ScriptDev>
make_printer_function(int variant)
{
	auto d = std::make_unique<ScriptDev>();
	d->device_desc = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x50, 0x75, 0x00, 0x01,
	    1, 2, 0, 1};
	ScriptDev::Bytes cd = {9, 2, 0, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 1, 7, 1, 1, 0,
	    7, 5, 0x01, 2, 0x00, 0x02, 0};
	if (variant == 0)
		cd.insert(cd.end(), {9, 4, 0, 1, 2, 7, 1, 2, 0,
		    7, 5, 0x01, 2, 0x00, 0x02, 0,
		    7, 5, 0x82, 2, 0x00, 0x02, 0});
	cd[2] = (uint8_t)cd.size();
	d->config_desc = cd;
	d->rules.push_back({0xa1, 1, 0, {0x18}});
	d->rules.push_back({0x23, 2, 0, {}});
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = {14, 3, 'Z', 0, 'o', 0, 'r', 0, 'v', 0, 'e', 0, 'x', 0};
	d->strings[2] = {16, 3, 'P', 0, 'r', 0, 'i', 0, 'n', 0, 't', 0, 'e', 0, 'r', 0};
	d->speed = High;
	return d;
}

namespace {

class FilePrinter : public ScriptDev {
public:
	FILE *sink = nullptr;
	~FilePrinter() override
	{
		if (sink != nullptr)
			fclose(sink);
	}
	Handshake out(int ep, const uint8_t *buf, uint32_t len) override
	{
		const Handshake h = ScriptDev::out(ep, buf, len);
		if (ep != 0 && h == Handshake::Ack) {
			fwrite(buf, 1, len, sink);
			fflush(sink);
			eps[ep].out.clear();
		}
		return h;
	}
};

} // namespace

std::unique_ptr<ScriptDev>
make_printer_to_file(const std::string &path, std::string *err)
{
	auto d = std::make_unique<FilePrinter>();
	d->sink = fopen(path.c_str(), "ab");
	if (d->sink == nullptr) {
		*err = "cannot open " + path;
		return nullptr;
	}
	auto proto = make_printer_function(0);
	d->device_desc = proto->device_desc;
	d->config_desc = proto->config_desc;
	d->rules = proto->rules;
	d->strings = proto->strings;
	d->speed = proto->speed;
	return d;
}

void
printer_status(ScriptDev *d, uint8_t status)
{
	for (ScriptDev::Rule &r : d->rules)
		if (r.type == 0xa1 && r.request == 1)
			r.data = {status};
}

} // namespace sim::usb
