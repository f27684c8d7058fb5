; The siop driver's SCRIPTS: the main program, the per-command DSA loader
; and select entry, the per-target LUN switch and the per-LUN tag switch,
; and the activity LED fragments. Assembled by tools/gen_siop_scripts.py;
; every label the driver uses is pinned to its offset.
;
; SCRATCHA: byte 0 flags (0x01 SAVE DATA POINTER seen, 0x02 in a data
; phase), byte 1 data entries done (the LUN while reselecting), byte 2 the
; reselecting tag, byte 3 the message after IDENTIFY. SCRATCHB keeps DSA
; across a data phase.

.extern abs_msgin
.extern ldsa_abs_reselected
.extern ldsa_abs_reselect
.extern ldsa_abs_selected
.extern ldsa_abs_data
.extern ldsa_abs_slot
.extern abs_lunsw_return
.extern abs_script_sched_slot0
.extern abs_targ0
.extern abs_tag0

.program siop_script 360
reselected: @0
	MOVE 0x00 TO SCRATCHA0
	MOVE 0x00 TO SCRATCHA1
	MOVE SCRATCHA3 TO SFBR
	JUMP msgin_sfbr, IF NOT 0x20	; a message instead of a tag
dispatch: @32
	JUMP msgin, WHEN MSG_IN
	JUMP send_msgout, IF MSG_OUT
	JUMP command, IF CMD
	JUMP status, IF STATUS
	JUMP datain, IF DATA_IN
	JUMP dataout, IF DATA_OUT
	INT 0xffff
resel_alternate: @88
	MOVE CTEST2 & 0x40 TO SFBR	; reading clears SIGP
	INT 0xff83, IF 0x00		; selected, not signalled
led_on1: @104
	.word 0x80000000		; a jump never taken, or the LED
	.word 0
sched: @112
	MOVE 0xff TO DSA0
	MOVE 0xff TO DSA1
	MOVE 0xff TO DSA2
	MOVE 0xff TO DSA3
	MOVE 0x00 TO SCRATCHA0
	MOVE 0x00 TO SCRATCHA1
script_sched_slot0: @160
	.word 0x80000000		; slot 0, free: a jump never taken
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
	.word 0x80000000
	.word abs_script_sched_slot0
reselect: @480
	MOVE 0xff TO DSA0
	MOVE 0xff TO DSA1
	MOVE 0xff TO DSA2
	MOVE 0xff TO DSA3
	MOVE 0x00 TO SCRATCHA2
	MOVE 0x20 TO SCRATCHA3
led_off: @528
	.word 0x80000000		; a jump never taken, or the LED
	.word 0
	WAIT RESELECT resel_alternate
led_on2: @544
	.word 0x80000000		; a jump never taken, or the LED
	.word 0
	MOVE SSID & 0x8f TO SFBR
	MOVE SFBR TO SCRATCHA0
resel_targ0: @568
	JUMP abs_targ0, IF 0xff		; 15 target slots, free
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	JUMP abs_targ0, IF 0xff
	INT 0xff80
lunsw_return: @696
	MOVE 1, abs_msgin, WHEN MSG_IN	; IDENTIFY
	MOVE SFBR & 0x07 TO SCRATCHA1
	CLEAR ACK
	RETURN, WHEN NOT MSG_IN
	MOVE 1, abs_msgin, WHEN MSG_IN
	MOVE SFBR TO SCRATCHA3
	RETURN, IF NOT 0x20		; left for reselected, ACK held
	CLEAR ACK
	MOVE 1, abs_msgin, WHEN MSG_IN	; the tag
	MOVE SFBR TO SCRATCHA2
	CLEAR ACK
	RETURN
sdp: @792
	CLEAR ACK
	MOVE SCRATCHA0 | 0x01 TO SCRATCHA0
msgin: @808
	MOVE FROM 48, WHEN MSG_IN
msgin_sfbr: @816
	JUMP cmd_complete, IF 0x00
	JUMP sdp, IF 0x02
	JUMP extmsg, IF 0x01
	JUMP disconnect, IF 0x04
	INT 0xff01
extmsg:
	CLEAR ACK
	MOVE FROM 56, WHEN MSG_IN
	INT 0xff02
	.org 904
selected: @904
	CLEAR ACK
	JUMP dispatch
send_msgout: @920
	SET ATN
	CLEAR ACK
	MOVE FROM 72, WHEN MSG_OUT
	JUMP dispatch
	.org 960
command: @960
	MOVE FROM 80, WHEN CMD
	JUMP dispatch
status: @976
	MOVE FROM 88, WHEN STATUS
	JUMP dispatch
datain: @992
	CALL save_dsa
	MOVE SCRATCHA0 | 0x02 TO SCRATCHA0
datain_loop:
	MOVE FROM 96, WHEN DATA_IN
	MOVE SCRATCHA1 + 1 TO SCRATCHA1
	MOVE DSA0 + 8 TO DSA0
	MOVE DSA1 + 0 TO DSA1 WITH CARRY
	MOVE DSA2 + 0 TO DSA2 WITH CARRY
	MOVE DSA3 + 0 TO DSA3 WITH CARRY
	JUMP datain_loop, WHEN DATA_IN
	CALL restore_dsa
	MOVE SCRATCHA0 & 0xfd TO SCRATCHA0
	JUMP dispatch
dataout: @1088
	CALL save_dsa
	MOVE SCRATCHA0 | 0x02 TO SCRATCHA0
dataout_loop:
	MOVE FROM 96, WHEN DATA_OUT
	MOVE SCRATCHA1 + 1 TO SCRATCHA1
	MOVE DSA0 + 8 TO DSA0
	MOVE DSA1 + 0 TO DSA1 WITH CARRY
	MOVE DSA2 + 0 TO DSA2 WITH CARRY
	MOVE DSA3 + 0 TO DSA3 WITH CARRY
	JUMP dataout_loop, WHEN DATA_OUT
	CALL restore_dsa
	MOVE SCRATCHA0 & 0xfd TO SCRATCHA0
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
cmd_complete:
	CLEAR ACK
	WAIT DISCONNECT
	INT 0xff00
disconnect:
	CLEAR ACK
	WAIT DISCONNECT
	MOVE SCRATCHA0 & 0x01 TO SFBR
	INT 0xff04, IF NOT 0x00
	MOVE SCRATCHA1 TO SFBR
	JUMP sched, IF 0x00		; nothing moved: nothing to save
	INT 0xff05
get_extmsgdata: @1408
	CLEAR ACK
	MOVE FROM 64, WHEN MSG_IN
	INT 0xff03
msgin_buffer: @1432
	.word 0
	.word 0
.expect abs_msgin 175 183 191
.expect abs_script_sched_slot0 41 43 45 47 49 51 53 55 57 59 61 63 65 67 69 71 73 75 77 79 81 83 85 87 89 91 93 95 97 99 101 103 105 107 109 111 113 115 117 119
.expect abs_targ0 143 145 147 149 151 153 155 157 159 161 163 165 167 169 171

; Copied into every command's table at offset 232: DSA loaded from the
; four bytes the driver writes into words 0-6, the reselection entry at
; word 10 and the select entry at word 14.
.program load_dsa 25
load_dsa_start: @0
	MOVE 0x00 TO DSA0
	MOVE 0x00 TO DSA1
	MOVE 0x00 TO DSA2
	MOVE 0x00 TO DSA3
	RETURN
rdsa: @40
	CALL load_dsa_start
	JUMP ldsa_abs_reselected
ldsa_select: @56
	CALL load_dsa_start
	SELECT ATN FROM 40, ldsa_abs_reselect
	MOVE MEMORY 4, ldsa_abs_data, ldsa_abs_slot	; the slot freed
	JUMP ldsa_abs_selected
ldsa_data: @92
	.word 0x80000000
	.word 0
.expect ldsa_abs_reselected 13
.expect ldsa_abs_reselect 17
.expect ldsa_abs_selected 22
.expect ldsa_abs_data 19
.expect ldsa_abs_slot 20

; One per target: its timing, then the LUN entries the driver adds.
.program lun_switch 12
lunsw_timing: @0
	MOVE 0x00 TO SCNTL3
	MOVE 0x00 TO SXFER
	JUMP abs_lunsw_return
lunsw_entry: @24
	CALL lunsw_timing
	MOVE SCRATCHA1 TO SFBR
	INT 0xff81
.expect abs_lunsw_return 5

; One per tagged LUN: 16 entries the driver fills, by tag.
.program tag_switch 36
	MOVE SCRATCHA2 TO SFBR
tag0: @8
	JUMP abs_tag0, IF 0x00
	JUMP abs_tag0, IF 0x01
	JUMP abs_tag0, IF 0x02
	JUMP abs_tag0, IF 0x03
	JUMP abs_tag0, IF 0x04
	JUMP abs_tag0, IF 0x05
	JUMP abs_tag0, IF 0x06
	JUMP abs_tag0, IF 0x07
	JUMP abs_tag0, IF 0x08
	JUMP abs_tag0, IF 0x09
	JUMP abs_tag0, IF 0x0a
	JUMP abs_tag0, IF 0x0b
	JUMP abs_tag0, IF 0x0c
	JUMP abs_tag0, IF 0x0d
	JUMP abs_tag0, IF 0x0e
	JUMP abs_tag0, IF 0x0f
	INT 0xff82
.expect abs_tag0 3 5 7 9 11 13 15 17 19 21 23 25 27 29 31 33

.program siop_led_on 2
	MOVE GPREG & 0xfe TO GPREG
.program siop_led_off 2
	MOVE GPREG | 0x01 TO GPREG
