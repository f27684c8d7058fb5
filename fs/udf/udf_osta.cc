// The reference algorithms of OSTA UDF: the descriptor CRC, the name CRC,
// the extended-attribute header checksum, compressed Unicode and the name
// translation that makes a recorded name presentable.

#include "sys/types.h"
#include "fs/udf/udf.h"

namespace {

// Entry i is byte i shifted to the top of 16 bits and run through eight steps of polynomial
// 0x1021, so the CRC loops can take a byte at a time. For i = 1 the lone bit reaches 0x8000 after
// seven shifts and the eighth leaves 0x1021.
struct crc_tab {
	uint16_t v[256];
	constexpr crc_tab() : v()
	{
		for (int i = 0; i < 256; i++) {
			uint16_t c = (uint16_t)(i << 8);
			for (int b = 0; b < 8; b++)
				c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
			v[i] = c;
		}
	}
};
constexpr crc_tab crc_table;
static_assert(crc_table.v[1] == 0x1021 && crc_table.v[2] == 0x2042 && crc_table.v[3] == 0x3063);

constexpr int MAXLEN = 255, EXTLEN = 5;
constexpr uint16_t ILLEGAL_CHAR_MARK = 0x5F, CRC_MARK = 0x23, PERIOD = 0x2E;

bool
displayable(uint16_t c)
{
	return c >= 0x20 && c != 0x7F;
}

bool
bad(uint16_t c)
{
	return IsIllegal(c) || !displayable(c);
}

} // namespace

uint16_t
udf_cksum(const uint8_t *s, int n)
{
	uint16_t crc = 0;
	// The CRC starts at 0; the single byte 0x01 picks entry 1 and gives 0x1021. A count of zero or
	// less returns 0.
	while (n-- > 0)
		crc = (uint16_t)(crc_table.v[(*s++ ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
	return crc;
}

uint16_t
udf_unicode_cksum(const uint16_t *s, int n)
{
	uint16_t crc = 0;
	while (n-- > 0) {
		// High byte first, whatever the machine's byte order: the result equals udf_cksum over the
		// same characters stored big-endian.
		crc = (uint16_t)(crc_table.v[((*s >> 8) ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
		crc = (uint16_t)(crc_table.v[((*s & 0xFF) ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
		s++;
	}
	return crc;
}

uint16_t
udf_ea_cksum(const uint8_t *data)
{
	uint16_t sum = 0;
	for (int i = 0; i < 48; i++)
		sum = (uint16_t)(sum + data[i]);
	return sum;
}

// Returns the number of characters, or -1 for a compression ID other than 8 or 16. The ID is read
// before numbytes is looked at, so one byte must be there; the output gets no terminator.
int
udf_UncompressUnicode(int numbytes, const uint8_t *udf, uint16_t *unicode)
{
	const int compid = udf[0];
	if (compid != 8 && compid != 16)
		return -1;
	int unicode_idx = 0;
	int byte_idx = 1;
	while (byte_idx < numbytes) {
		uint16_t c;
		if (compid == 16) {
			c = (uint16_t)(udf[byte_idx++] << 8);
			// An odd last byte becomes a high half with a zero low half: 0x41 alone gives 0x4100.
			if (byte_idx < numbytes)
				c |= udf[byte_idx++];
		} else
			c = udf[byte_idx++];
		unicode[unicode_idx++] = c;
	}
	return unicode_idx;
}

int
udf_CompressUnicode(int numchars, int compid, const uint16_t *unicode, uint8_t *udf)
{
	if (compid != 8 && compid != 16)
		return -1;
	udf[0] = (uint8_t)compid;
	int byte_idx = 1;
	for (int i = 0; i < numchars; i++) {
		if (compid == 16)
			udf[byte_idx++] = (uint8_t)(unicode[i] >> 8);
		// With ID 8 only the low byte is kept, so characters above 0xFF need ID 16.
		udf[byte_idx++] = (uint8_t)unicode[i];
	}
	return byte_idx;
}

int
UnicodeLength(const uint16_t *string)
{
	int length = 0;
	while (string[length] != 0)
		length++;
	return length;
}

int
IsIllegal(uint16_t ch)
{
	return ch == 0x0000 || ch == 0x002F;
}

int
UDFTransName(uint16_t *newName, const uint16_t *udfName, int udfLen)
{
	int index, newIndex = 0, needsCRC = 0;
	int extIndex = 0, newExtIndex = 0, hasExt = 0;
	for (index = 0; index < udfLen; index++) {
		uint16_t current = udfName[index];
		if (bad(current)) {
			needsCRC = 1;
			current = ILLEGAL_CHAR_MARK;
			// A run of bad characters leaves a single mark: "a//b" becomes "a_b" before the CRC is
			// added.
			while (index + 1 < udfLen && bad(udfName[index + 1]))
				index++;
		}
		// A later period replaces an earlier one, and a period at the very end cancels the
		// extension.
		if (current == PERIOD && (udfLen - index - 1) <= EXTLEN) {
			if (udfLen == index + 1)
				hasExt = 0;
			else {
				hasExt = 1;
				extIndex = index;
				newExtIndex = newIndex;
			}
		}
		if (newIndex < MAXLEN)
			newName[newIndex++] = current;
		else
			needsCRC = 1;
	}
	if (!needsCRC)
		return newIndex;

	uint16_t ext[EXTLEN];
	int localExtIndex = 0;
	if (hasExt) {
		int maxFilenameLen;
		for (index = 0; index < EXTLEN && extIndex + index + 1 < udfLen; index++) {
			uint16_t current = udfName[extIndex + index + 1];
			if (bad(current)) {
				needsCRC = 1;
				current = ILLEGAL_CHAR_MARK;
				while (index + 1 < EXTLEN && extIndex + index + 2 < udfLen &&
				    bad(udfName[extIndex + index + 2]))
					index++;
			}
			ext[localExtIndex++] = current;
		}
		// An extension of 3 leaves 255 - 5 - 1 - 3 = 246 characters for the stem, so mark, digits,
		// period and extension end at exactly 255.
		maxFilenameLen = MAXLEN - 5 - 1 - localExtIndex;
		if (newIndex > maxFilenameLen)
			newIndex = maxFilenameLen;
		else
			newIndex = newExtIndex;
	} else if (newIndex > MAXLEN - 5)
		newIndex = MAXLEN - 5;
	newName[newIndex++] = CRC_MARK;
	// Taken over the recorded name, so names that translate alike can still be told apart.
	const uint16_t valueCRC = udf_unicode_cksum(udfName, udfLen);
	static const char hexChar[] = "0123456789ABCDEF";
	newName[newIndex++] = (uint16_t)hexChar[(valueCRC & 0xf000) >> 12];
	newName[newIndex++] = (uint16_t)hexChar[(valueCRC & 0x0f00) >> 8];
	newName[newIndex++] = (uint16_t)hexChar[(valueCRC & 0x00f0) >> 4];
	newName[newIndex++] = (uint16_t)hexChar[valueCRC & 0x000f];
	if (hasExt) {
		newName[newIndex++] = PERIOD;
		for (index = 0; index < localExtIndex; index++)
			newName[newIndex++] = ext[index];
	}
	return newIndex;
}
