/*
 * Has python3's uuid module parse the text, through a shell pipe, and reads back one line of five
 * fields as a second opinion on UUID parsing.
 */
#include "tests/lib/libkern/uuid_peer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

static bool
hex_bytes(const char *hex, unsigned char *out)
{
	for (int i = 0; i < 16; i++) {
		unsigned v;
		if (sscanf(hex + 2 * i, "%2x", &v) != 1)
			return false;
		out[i] = (unsigned char)v;
	}
	return true;
}

int
uuidpeer_parse(const char *text, unsigned char be[16], unsigned char le[16],
    int *version, int *rfc4122, unsigned long long *time60)
{
	// The text goes inside quotes in a shell command, so other characters are refused here. Empty
	// text passes, but python then prints no fields and the count of 5 fails.
	for (const char *p = text; *p; p++)
		if (!(isxdigit((unsigned char)*p) || *p == '-'))
			return 0;
	std::string cmd = "python3 -c \"import uuid; u = uuid.UUID('";
	cmd += text;
	cmd += "'); print(u.bytes.hex(), u.bytes_le.hex(), u.version or 0, "
	       "int(u.variant == uuid.RFC_4122), u.time)\"";
	FILE *f = popen(cmd.c_str(), "r");
	if (f == nullptr)
		return 0;
	char behex[64], lehex[64];
	int ok = fscanf(f, "%63s %63s %d %d %llu", behex, lehex, version, rfc4122, time60);
	pclose(f);
	return ok == 5 && hex_bytes(behex, be) && hex_bytes(lehex, le);
}
