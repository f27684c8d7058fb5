; The esiop driver's SCRIPTS: one program that resolves reselections
; through the target, LUN and tag tables, starts commands from the
; scheduler ring and posts good completions in the done ring. Assembled
; by tools/gen_siop_scripts.py; every label and patch word the driver
; uses is pinned to its place.
;
; SCRATCHA byte 1 data entries done, byte 2 the reselecting tag; SCRATCHB
; the DSA kept across a data phase and the semaphore's working copy;
; SCRATCHC the current tlq (byte 0 flags 0x01 target, 0x02 LUN, 0x04 tag,
; 0x08 in a data phase, 0x10 SAVE DATA POINTER seen); SCRATCHD the
; current scheduler slot's address; SCRATCHE byte 0 its index, byte 1 the
; status byte (0xff none yet), byte 2 the done-ring index; SCRATCHF the
; current done-ring slot's address.

.extern abs_sem
.extern abs_msgin2
.extern tlq_offset
.extern saved_offset_offset

.program esiop_script 466
idle: @0
	LOAD SCRATCHB0, 4, abs_sem
	MOVE SCRATCHB0 & 0x01 TO SFBR
	INTFLY 0, IF NOT 0x00		; completions wait in the done ring
	MOVE SCRATCHB0 | 0x02 TO SCRATCHB0
	STORE SCRATCHB0, 4, abs_sem
reselect: @40
	MOVE 0x00 TO SCRATCHA1
	MOVE 0x00 TO SCRATCHC0
	MOVE 0xff TO SCRATCHE1
led_off: @64
	.word 0x80000000		; a jump never taken, or the LED
	.word 0
	WAIT RESELECT sched_sigp
led_on1: @80
	.word 0x80000000
	.word 0
	MOVE SSID & 0x0f TO SFBR
	MOVE SFBR TO SCRATCHC1
	MOVE SCRATCHC0 | 0x01 TO SCRATCHC0
	.org 160
targ_table: @160			; the target table's bytes OR-ed in
	MOVE 0x00 TO DSA0
	MOVE 0x00 TO DSA1
	MOVE 0x00 TO DSA2
	MOVE 0x00 TO DSA3
	CALL dsa_index			; SFBR still the target
	LOAD DSA0, 4, FROM 0		; its LUN table
	MOVE 1, abs_msgin2, WHEN MSG_IN	; IDENTIFY
	LOAD SCNTL3, 1, FROM 3
	LOAD SXFER, 1, FROM 1
	MOVE SFBR & 0x07 TO SCRATCHC2
	MOVE SCRATCHC0 | 0x02 TO SCRATCHC0
	MOVE SCRATCHC2 TO SFBR
	CLEAR CARRY
	MOVE SFBR << 1 TO SFBR
	MOVE SFBR + 2 TO SFBR		; words 2 + 2 x LUN
	CALL dsa_index
	LOAD SCRATCHB0, 4, FROM 4	; the LUN's tag table
	LOAD DSA0, 4, FROM 0		; its untagged command
	CLEAR ACK
	JUMP dispatch, WHEN NOT MSG_IN
	MOVE 1, abs_msgin2, WHEN MSG_IN
	JUMP msgin_sfbr, IF NOT 0x20	; a message instead of a tag
	CLEAR ACK
	MOVE 1, abs_msgin2, WHEN MSG_IN	; the tag
	MOVE SFBR TO SCRATCHA2
	MOVE SFBR TO SCRATCHC3
	MOVE SCRATCHC0 | 0x04 TO SCRATCHC0
	CALL restore_dsa		; the tag table
	MOVE SCRATCHA2 TO SFBR
	CALL dsa_index
	LOAD DSA0, 4, FROM 0
	CLEAR ACK
	JUMP dispatch
dsa_index:				; DSA += 4 x SFBR
	RETURN, IF 0x00
	MOVE DSA0 + 4 TO DSA0
	MOVE DSA1 + 0 TO DSA1 WITH CARRY
	MOVE DSA2 + 0 TO DSA2 WITH CARRY
	MOVE DSA3 + 0 TO DSA3 WITH CARRY
	MOVE SFBR + 0xff TO SFBR
	JUMP dsa_index
sched_notcmd:
	MOVE DSA0 & 0x01 TO SFBR
	JUMP idle, IF NOT 0x00		; a free slot: nothing more to start
	JUMP sched_free
	.org 512
selected: @512
	CLEAR ACK
dispatch:
	JUMP msgin, WHEN MSG_IN
	JUMP send_msgout, IF MSG_OUT
	JUMP command, IF CMD
	JUMP status, IF STATUS
	JUMP datain, IF DATA_IN
	JUMP dataout, IF DATA_OUT
	INT 0xffff
cmd_complete: @576
	CLEAR ACK
	MOVE SCRATCHA1 TO SFBR
	JUMP cc_nosave, IF 0x00
	STORE SCRATCHA0, 4, FROM saved_offset_offset
cc_nosave:
	WAIT DISCONNECT
	MOVE SCRATCHE1 TO SFBR
	INT 0xff00, IF NOT 0x00		; the host sees a bad status
	MOVE SCRATCHF0 TO SFBR
	MOVE SFBR TO DSA0
	MOVE SCRATCHF1 TO SFBR
	MOVE SFBR TO DSA1
	MOVE SCRATCHF2 TO SFBR
	MOVE SFBR TO DSA2
	MOVE SCRATCHF3 TO SFBR
	MOVE SFBR TO DSA3
done_wait:				; until the host emptied the slot
	LOAD SCRATCHB0, 4, FROM 0
	MOVE SCRATCHB0 TO SFBR
	JUMP done_wait, IF NOT 0x00
	STORE SCRATCHC0, 4, FROM 0
	MOVE SCRATCHE2 + 1 TO SFBR
	MOVE SFBR TO SCRATCHE2
	JUMP done_wrap, IF 0x00
	MOVE SCRATCHF0 + 4 TO SCRATCHF0	; the ring is 1024-aligned
	MOVE SCRATCHF1 + 0 TO SCRATCHF1 WITH CARRY
	JUMP done_sem
done_wrap: @776				; the ring's address patched in
	MOVE 0x00 TO SCRATCHF0
	MOVE 0x00 TO SCRATCHF1
	MOVE 0x00 TO SCRATCHF2
	MOVE 0x00 TO SCRATCHF3
	.org 816
done_sem:
	LOAD SCRATCHB0, 4, abs_sem
	MOVE SCRATCHB0 | 0x01 TO SCRATCHB0
	STORE SCRATCHB0, 4, abs_sem
sched_sigp: @840
	MOVE CTEST2 & 0x40 TO SFBR	; reading clears SIGP
sched: @848
	MOVE SCRATCHD0 TO SFBR
	MOVE SFBR TO DSA0
	MOVE SCRATCHD1 TO SFBR
	MOVE SFBR TO DSA1
	MOVE SCRATCHD2 TO SFBR
	MOVE SFBR TO DSA2
	MOVE SCRATCHD3 TO SFBR
	MOVE SFBR TO DSA3
	LOAD SCRATCHB0, 4, FROM 0
	LOAD DSA0, 4, FROM 0
	MOVE DSA0 & 0x03 TO SFBR
	JUMP sched_notcmd, IF NOT 0x00
	MOVE 0x00 TO SCRATCHA1
	LOAD SCRATCHC0, 4, FROM tlq_offset
	SELECT ATN FROM 40, reselect
	INT 0xffff, WHEN NOT MSG_OUT
sched_free:				; the slot freed and the ring advanced
	MOVE SCRATCHD0 TO SFBR
	MOVE SFBR TO DSA0
	MOVE SCRATCHD1 TO SFBR
	MOVE SFBR TO DSA1
	MOVE SCRATCHD2 TO SFBR
	MOVE SFBR TO DSA2
	MOVE SCRATCHD3 TO SFBR
	MOVE SFBR TO DSA3
	MOVE SCRATCHB0 | 0x01 TO SCRATCHB0
	STORE SCRATCHB0, 1, FROM 0
	MOVE SCRATCHE0 + 1 TO SFBR
	MOVE SFBR TO SCRATCHE0
	MOVE SCRATCHD0 + 4 TO SCRATCHD0
	MOVE SCRATCHD1 + 0 TO SCRATCHD1 WITH CARRY
	JUMP sched_advanced, IF NOT 0x00
sched_wrap: @1096			; the ring's address patched in
	MOVE 0x00 TO SCRATCHD0
	MOVE 0x00 TO SCRATCHD1
	MOVE 0x00 TO SCRATCHD2
	MOVE 0x00 TO SCRATCHD3
sched_advanced:
	MOVE SCRATCHB0 & 0x02 TO SFBR
	JUMP sched, IF NOT 0x00		; a skipped slot: no selection
	LOAD DSA0, 4, FROM 0		; the command's table, from its slot
	MOVE DSA0 & 0xfc TO DSA0
	MOVE 0xff TO SCRATCHE1
	.org 1192
	LOAD SCRATCHB0, 4, abs_sem
	MOVE SCRATCHB0 | 0x02 TO SCRATCHB0
	STORE SCRATCHB0, 4, abs_sem
led_on2: @1216
	.word 0x80000000
	.word 0
	MOVE FROM 72, WHEN MSG_OUT
	JUMP dispatch
send_msgout: @1240
	SET ATN
	CLEAR ACK
	MOVE FROM 72, WHEN MSG_OUT
	JUMP dispatch
	.org 1280
sdp: @1280
	CLEAR ACK
	MOVE SCRATCHC0 | 0x10 TO SCRATCHC0
msgin: @1296
	MOVE FROM 48, WHEN MSG_IN
msgin_sfbr:
	JUMP cmd_complete, IF 0x00
	JUMP sdp, IF 0x02
	JUMP extmsg, IF 0x01
	JUMP disconnect, IF 0x04
	INT 0xff01
disconnect:
	CLEAR ACK
	WAIT DISCONNECT
	MOVE SCRATCHA1 TO SFBR
	JUMP disc_nosave, IF 0x00
	.word 0x80000000
	.word 0
	STORE SCRATCHA0, 4, FROM saved_offset_offset
disc_nosave:
	JUMP disc_sdp
command: @1400
	MOVE FROM 80, WHEN CMD
	JUMP dispatch
status: @1416
	MOVE FROM 88, WHEN STATUS
	MOVE SFBR TO SCRATCHE1
	JUMP dispatch
datain: @1440
	CALL save_dsa
	MOVE SCRATCHC0 | 0x08 TO SCRATCHC0
datain_loop:
	MOVE FROM 96, WHEN DATA_IN
	MOVE SCRATCHA1 + 1 TO SCRATCHA1
	MOVE DSA0 + 8 TO DSA0
	MOVE DSA1 + 0 TO DSA1 WITH CARRY
	MOVE DSA2 + 0 TO DSA2 WITH CARRY
	MOVE DSA3 + 0 TO DSA3 WITH CARRY
	JUMP datain_loop, WHEN DATA_IN
	CALL restore_dsa
	MOVE SCRATCHC0 & 0xf7 TO SCRATCHC0
	JUMP dispatch
dataout: @1536
	CALL save_dsa
	MOVE SCRATCHC0 | 0x08 TO SCRATCHC0
dataout_loop:
	MOVE FROM 96, WHEN DATA_OUT
	MOVE SCRATCHA1 + 1 TO SCRATCHA1
	MOVE DSA0 + 8 TO DSA0
	MOVE DSA1 + 0 TO DSA1 WITH CARRY
	MOVE DSA2 + 0 TO DSA2 WITH CARRY
	MOVE DSA3 + 0 TO DSA3 WITH CARRY
	JUMP dataout_loop, WHEN DATA_OUT
	CALL restore_dsa
	MOVE SCRATCHC0 & 0xf7 TO SCRATCHC0
	JUMP dispatch
save_dsa:
	MOVE DSA0 TO SFBR
	MOVE SFBR TO SCRATCHB0
	MOVE DSA1 TO SFBR
	MOVE SFBR TO SCRATCHB1
	MOVE DSA2 TO SFBR
	MOVE SFBR TO SCRATCHB2
	MOVE DSA3 TO SFBR
	MOVE SFBR TO SCRATCHB3
	RETURN
restore_dsa:
	MOVE SCRATCHB0 TO SFBR
	MOVE SFBR TO DSA0
	MOVE SCRATCHB1 TO SFBR
	MOVE SFBR TO DSA1
	MOVE SCRATCHB2 TO SFBR
	MOVE SFBR TO DSA2
	MOVE SCRATCHB3 TO SFBR
	MOVE SFBR TO DSA3
	RETURN
disc_sdp:
	MOVE SCRATCHC0 & 0x10 TO SFBR
	INT 0xff04, IF NOT 0x00
	JUMP sched
extmsg:
	CLEAR ACK
	MOVE FROM 56, WHEN MSG_IN
	INT 0xff02
	.org 1840
get_extmsgdata: @1840
	CLEAR ACK
	MOVE FROM 64, WHEN MSG_IN
	INT 0xff03
.expect abs_msgin2 53 81 87
.expect abs_sem 1 9 205 209 299 303
.expect tlq_offset 239
.expect saved_offset_offset 151 347

.program esiop_led_on 2
	MOVE GPREG & 0xfe TO GPREG
.program esiop_led_off 2
	MOVE GPREG | 0x01 TO GPREG
