// The 93Cx6 READ sequence clocked by hand: select, start bit and opcode,
// the address most significant bit first, then a dummy 0 and 16 data bits.

#include "dev/ic/smc93cx6var.h"
#include "sys/systm.h"

namespace {

// Start bit and the READ opcode 10.
constexpr uint8_t seeprom_read[3] = {1, 1, 0};

void
seeprom_write(struct serial_eeprom_desc *sd, uint32_t v)
{
	if (sd->reg_width == 4)
		bus_space_write_4(sd->tag, sd->handle, sd->control_reg, v);
	else
		bus_space_write_1(sd->tag, sd->handle, sd->control_reg, (uint8_t)v);
}

uint32_t
seeprom_read_reg(struct serial_eeprom_desc *sd, bus_size_t reg)
{
	if (sd->reg_width == 4)
		return bus_space_read_4(sd->tag, sd->handle, reg);
	return bus_space_read_1(sd->tag, sd->handle, reg);
}

// One clock edge settled: the adapter's ready bit, else a fixed wait.
void
seeprom_pulse(struct serial_eeprom_desc *sd)
{
	if (sd->ready_bit == 0) {
		delay(4);
		return;
	}
	for (int n = 0; n <= 1000; n++)
		if (seeprom_read_reg(sd, sd->status_reg) & sd->ready_bit)
			break;
	(void)seeprom_read_reg(sd, sd->control_reg);
}

// One bit to the EEPROM on a rising clock edge.
void
seeprom_send(struct serial_eeprom_desc *sd, uint32_t *t, bool one)
{
	if (one)
		*t ^= sd->out_bit;
	seeprom_write(sd, *t);
	seeprom_pulse(sd);
	seeprom_write(sd, *t ^ sd->clock_bit);
	seeprom_pulse(sd);
	if (one)
		*t ^= sd->out_bit;
}

} // namespace

int
read_seeprom(struct serial_eeprom_desc *sd, uint16_t *buf, bus_size_t start, bus_size_t count)
{
	for (bus_size_t k = start; k < start + count; k++) {
		uint32_t t = sd->mode_bit ^ sd->cs_bit;
		seeprom_write(sd, t ^ sd->clock_bit);
		seeprom_pulse(sd);

		for (uint8_t b : seeprom_read)
			seeprom_send(sd, &t, b != 0);
		for (int i = sd->addr_bits - 1; i >= 0; i--)
			seeprom_send(sd, &t, (k >> i) & 1);

		// The leading dummy 0 falls off the top of the 16 bits kept.
		uint32_t v = 0;
		for (int i = 0; i < 17; i++) {
			seeprom_write(sd, t);
			seeprom_pulse(sd);
			v = v << 1 | ((seeprom_read_reg(sd, sd->data_reg) & sd->in_bit) ? 1 : 0);
			seeprom_write(sd, t ^ sd->clock_bit);
			seeprom_pulse(sd);
		}
		buf[k - start] = (uint16_t)v;

		t = sd->mode_bit;
		seeprom_write(sd, t);
		seeprom_pulse(sd);
		seeprom_write(sd, t ^ sd->clock_bit);
		seeprom_pulse(sd);
		seeprom_write(sd, t);
		seeprom_pulse(sd);
	}
	return 1;
}
