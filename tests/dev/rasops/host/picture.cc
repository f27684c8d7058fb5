// The host side of the raster tests: the kernel's frame buffer and the
// grid it should show go to render_check.py, which writes the PNG and
// compares it with its own rendering.

#include "tests/dev/rasops/picture.h"
#include "tests/runner/host/runner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void
put(std::ofstream &o, const void *p, size_t n)
{
	o.write((const char *)p, (std::streamsize)n);
}

int64_t
picture(int64_t arg)
{
	auto *r = (const rasops_picture_req *)(uintptr_t)arg;
	fs::path dir = fs::path(RASOPS_PICTURES);
	fs::create_directories(dir);
	fs::path base = dir / r->name;
	// The request is this process's own: a program's all-in-one run and
	// its single tests may draw the same picture at once.
	const std::string req = base.string() + "." + std::to_string(getpid()) + ".req";
	{
		std::ofstream o(req, std::ios::binary);
		uint32_t hdr[17] = {r->width, r->height, r->stride, r->fontwidth, r->fontheight,
		    r->fontstride, r->firstchar, r->numchars, r->rows, r->cols, r->text_x,
		    r->text_y, r->fg, r->bg, (uint32_t)r->cursor_row, (uint32_t)r->cursor_col,
		    r->margin};
		put(o, hdr, sizeof(hdr));
		put(o, r->grid, (size_t)r->rows * r->cols * 4);
		put(o, r->font, (size_t)r->numchars * r->fontheight * r->fontstride);
		for (uint32_t y = 0; y < r->height; y++)
			put(o, r->pixels + (size_t)y * r->stride, (size_t)r->width * 2);
	}
	std::string cmd = std::string("/usr/bin/python3 ") + RASOPS_CHECK + " " + req + " " +
	    base.string() + ".png";
	int st = std::system(cmd.c_str());
	if (st == 0)
		fs::remove(req);
	return st == 0 ? 0 : 1;
}

int64_t
golden(int64_t arg)
{
	auto *r = (const rasops_golden_req *)(uintptr_t)arg;
	fs::path dir = fs::path(RASOPS_PICTURES);
	fs::create_directories(dir);
	fs::path req = dir / ("golden" + std::to_string(r->depth) + "." + std::to_string(getpid()) +
	    ".req");
	{
		std::ofstream o(req, std::ios::binary);
		uint32_t hdr[11] = {r->depth, r->width, r->height, r->stride, r->fontwidth,
		    r->fontheight, r->fontstride, r->firstchar, r->numchars, r->rows, r->cols};
		put(o, hdr, sizeof(hdr));
		const size_t n = (size_t)r->rows * r->cols;
		put(o, r->grid, n * 4);
		put(o, r->fg, n);
		put(o, r->bg, n);
		put(o, r->underline, n);
		put(o, r->font, (size_t)r->numchars * r->fontheight * r->fontstride);
		put(o, r->bytes, (size_t)r->height * r->stride);
	}
	std::string cmd = std::string("/usr/bin/python3 ") + RASOPS_GOLDEN + " " + req.string();
	int st = std::system(cmd.c_str());
	if (st == 0)
		fs::remove(req);
	return st == 0 ? 0 : 1;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["rasops_picture"] = picture;
	m.test_hooks["rasops_golden"] = golden;
}

ktest_host::TestSetup picture_setup(setup);

} // namespace
