// form_driver against recording fixtures of the rest of the forms library,
// and its codes against ncurses' libform.

#include <ctype.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/userland/host/form_ncurses.h"
#include "userland/libform/internals.h"

// Line records belong to the field engine; the driver only copies references.
struct _formi_field_lines {
  int unused;
};

namespace {

// The C library's class table: upper, lower, digit, space, punct, control,
// hex, blank-printing, indexed from EOF.
unsigned char ctype_table[257];

struct Lib {
  std::vector<std::string> log;
  std::deque<int> add_char_results;  // 0 once exhausted
  int validate = 0;
  int manipulate = 0;
  int pos_new_field = 0;  // result; on 0 moves forward or back in field order
  int pos_first_field = 0;
  int choice = 0;
  int update_field = 0;
} lib;

void note(const std::string &s) { lib.log.push_back(s); }

}  // namespace

extern "C" {

const unsigned char *_ctype_ = ctype_table;

int _formi_add_char(FIELD *field, unsigned int pos, char c) {
  note("add_char " + std::to_string(field->index) + " " + std::to_string(pos) + " " +
       std::string(1, c));
  if (lib.add_char_results.empty())
    return 0;
  int r = lib.add_char_results.front();
  lib.add_char_results.pop_front();
  return r;
}
int _formi_validate_field(FORM *) {
  note("validate");
  return lib.validate;
}
int _formi_manipulate_field(FORM *, int c) {
  note("manipulate " + std::to_string(c));
  return lib.manipulate;
}
int _formi_pos_new_field(FORM *form, unsigned direction, unsigned use_sorted) {
  note("pos_new_field " + std::to_string(direction) + " " + std::to_string(use_sorted));
  if (lib.pos_new_field == 0) {
    int n = form->field_count;
    form->cur_field = (form->cur_field + (direction == 2 ? 1 : n - 1)) % n;
  }
  return lib.pos_new_field;
}
int _formi_pos_first_field(FORM *form) {
  note("pos_first_field " + std::to_string(form->page));
  if (lib.pos_first_field == 0)
    form->cur_field = form->page < form->field_count ? form->page : 0;
  return lib.pos_first_field;
}
int _formi_field_choice(FORM *, int c) {
  note("choice " + std::to_string(c));
  return lib.choice;
}
void _formi_init_field_xpos(FIELD *field) {
  note("init_xpos " + std::to_string(field->index));
  field->cursor_xpos = 7;
}
int _formi_update_field(FORM *, int old_field) {
  note("update_field " + std::to_string(old_field));
  return lib.update_field;
}
void _formi_draw_page(FORM *) { note("draw_page"); }
int pos_form_cursor(FORM *) {
  note("pos_cursor");
  return 0;
}
int wrefresh(WINDOW *) {
  note("wrefresh");
  return 0;
}

}  // extern "C"

namespace {

using Log = std::vector<std::string>;

void hook_field_init(FORM *) { note("field_init"); }
void hook_field_term(FORM *) { note("field_term"); }
void hook_form_init(FORM *) { note("form_init"); }
void hook_form_term(FORM *) { note("form_term"); }

_FORMI_FIELD_LINES line_store[4];
_FORMI_FIELD_LINES *const kLines = line_store;

class userland_form_driver : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int c = -1; c < 256; c++) {
      unsigned char v = 0;
      if (c >= 0) {
        if (isupper(c)) v |= 0x01;
        if (islower(c)) v |= 0x02;
        if (isdigit(c)) v |= 0x04;
        if (isspace(c)) v |= 0x08;
        if (ispunct(c)) v |= 0x10;
        if (iscntrl(c)) v |= 0x20;
        if (isxdigit(c)) v |= 0x40;
        if (c == ' ') v |= 0x80;
      }
      ctype_table[c + 1] = v;
    }
    lib = Lib();
    make(3, 2);
  }

  void make(int nfields, int npages) {
    fields_.assign(nfields, FIELD{});
    ptrs_.clear();
    for (int i = 0; i < nfields; i++) {
      FIELD &f = fields_[i];
      f.index = i;
      f.opts = O_VISIBLE | O_ACTIVE | O_EDIT;
      f.alines = kLines + i;
      f.cur_line = f.alines;
      ptrs_.push_back(&f);
    }
    ptrs_.push_back(nullptr);
    form_ = FORM{};
    form_.posted = 1;
    form_.scrwin = reinterpret_cast<WINDOW *>(0x2000);
    form_.form_init = hook_form_init;
    form_.form_term = hook_form_term;
    form_.field_init = hook_field_init;
    form_.field_term = hook_field_term;
    form_.field_count = nfields;
    form_.max_page = npages;
    form_.sorted_first = &fields_[nfields - 1];
    form_.sorted_last = &fields_[0];
    form_.fields = ptrs_.data();
  }

  int drive(int c) {
    lib.log.clear();
    return form_driver(&form_, c);
  }

  std::vector<FIELD> fields_;
  std::vector<FIELD *> ptrs_;
  FORM form_;
};

TEST(userland_form_codes, requests_match_ncurses_order) {
  ASSERT_EQ(ncurses_request_count, REQ_MAX_COMMAND - REQ_MIN_REQUEST + 1);
  for (int i = 0; i < ncurses_request_count; i++)
    EXPECT_EQ(ncurses_requests[i] - ncurses_min_request, i) << "request " << i;
  EXPECT_EQ(ncurses_max_request - ncurses_min_request, REQ_MAX_COMMAND - REQ_MIN_REQUEST);
  EXPECT_EQ(REQ_PREV_CHOICE - REQ_NEXT_PAGE, ncurses_requests[56] - ncurses_requests[0]);
  EXPECT_EQ(REQ_VALIDATION - REQ_NEXT_PAGE, ncurses_requests[54] - ncurses_requests[0]);
}

TEST(userland_form_codes, errors_and_field_options_match_ncurses) {
  const int ours[] = {E_OK, E_SYSTEM_ERROR, E_BAD_ARGUMENT, E_POSTED, E_CONNECTED,
                      E_BAD_STATE, E_NO_ROOM, E_NOT_POSTED, E_UNKNOWN_COMMAND,
                      E_NO_MATCH, E_NOT_SELECTABLE, E_NOT_CONNECTED,
                      E_REQUEST_DENIED, E_INVALID_FIELD, E_CURRENT};
  for (size_t i = 0; i < sizeof ours / sizeof ours[0]; i++)
    EXPECT_EQ(ours[i], ncurses_errors[i]) << "error " << i;
  const int opts[] = {O_VISIBLE, O_ACTIVE, O_PUBLIC, O_EDIT, O_WRAP, O_BLANK, O_AUTOSKIP};
  for (size_t i = 0; i < sizeof opts / sizeof opts[0]; i++)
    EXPECT_EQ(opts[i], ncurses_field_opts[i]) << "option " << i;
}

TEST_F(userland_form_driver, results_match_ncurses_where_both_agree) {
  struct ncurses_results nc;
  ASSERT_EQ(ncurses_driver_results(&nc), 0);
  make(1, 1);
  EXPECT_EQ(form_driver(nullptr, REQ_NEXT_FIELD), nc.null_form);
  EXPECT_EQ(drive(REQ_MAX_COMMAND + 1), nc.above_max);
  EXPECT_EQ(drive(REQ_VALIDATION), nc.validation);
}

TEST_F(userland_form_driver, entry_checks_in_order) {
  EXPECT_EQ(form_driver(nullptr, 'a'), E_BAD_ARGUMENT);
  FIELD *none[] = {nullptr};
  form_.posted = 0;
  form_.fields = none;
  EXPECT_EQ(drive('a'), E_INVALID_FIELD) << "empty field array before the posted check";
  form_.fields = nullptr;
  EXPECT_EQ(drive('a'), E_INVALID_FIELD);
  form_.fields = ptrs_.data();
  form_.in_init = 1;
  EXPECT_EQ(drive('a'), E_NOT_POSTED) << "unposted before the in-hook check";
  form_.posted = 1;
  EXPECT_EQ(drive('a'), E_BAD_STATE);
  EXPECT_TRUE(lib.log.empty());
}

struct CharCase {
  const char *name;
  int c;
  int opts;
  std::vector<int> add_results;
  int expect;
  Log log;
};

TEST_F(userland_form_driver, characters) {
  const int ed = O_VISIBLE | O_ACTIVE | O_EDIT;
  const CharCase cases[] = {
      {"printable", 'a', ed, {}, E_OK,
       {"add_char 0 5 a", "update_field 0", "pos_cursor", "wrefresh"}},
      {"tab_is_blank", '\t', ed, {}, E_OK,
       {"add_char 0 5 \t", "update_field 0", "pos_cursor", "wrefresh"}},
      {"control_denied", 0x01, ed, {}, E_REQUEST_DENIED, {}},
      {"function_key_denied", 0x109, ed, {}, E_REQUEST_DENIED, {}},
      {"negative_denied", -1, ed, {}, E_REQUEST_DENIED, {}},
      {"uneditable", 'a', O_VISIBLE | O_ACTIVE, {}, E_REQUEST_DENIED, {}},
      {"full_no_autoskip", 'a', ed, {E_REQUEST_DENIED}, E_REQUEST_DENIED, {"add_char 0 5 a"}},
      {"invalid_char", 'a', ed, {E_INVALID_FIELD}, E_INVALID_FIELD, {"add_char 0 5 a"}},
      {"line_too_long", 'a', ed, {E_NO_ROOM}, E_REQUEST_DENIED, {"add_char 0 5 a"}},
      {"retry", 'a', ed, {1}, E_OK,
       {"add_char 0 5 a", "add_char 0 5 a", "update_field 0", "pos_cursor", "wrefresh"}},
  };
  for (const CharCase &k : cases) {
    SetUp();
    fields_[0].opts = k.opts;
    fields_[0].start_char = 2;
    fields_[0].row_xpos = 3;
    lib.add_char_results.assign(k.add_results.begin(), k.add_results.end());
    EXPECT_EQ(drive(k.c), k.expect) << k.name;
    EXPECT_EQ(lib.log, k.log) << k.name;
    EXPECT_EQ(form_.cur_field, 0) << k.name;
  }
}

TEST_F(userland_form_driver, full_field_with_autoskip_lands_in_next_field) {
  fields_[0].opts |= O_AUTOSKIP;
  fields_[1].start_char = 4;
  lib.add_char_results = {E_REQUEST_DENIED};
  EXPECT_EQ(drive('x'), E_OK);
  EXPECT_EQ(form_.cur_field, 1);
  // The next field's cursor column comes from init_xpos (7) after entering it.
  const Log want = {"add_char 0 0 x", "validate", "field_term", "pos_new_field 2 0",
                    "field_init", "init_xpos 1", "update_field 0", "pos_cursor",
                    "wrefresh", "add_char 1 7 x", "update_field 1", "pos_cursor",
                    "wrefresh"};
  EXPECT_EQ(lib.log, want);
}

TEST_F(userland_form_driver, full_only_field_with_autoskip_is_denied) {
  make(1, 1);
  fields_[0].opts |= O_AUTOSKIP;
  lib.add_char_results = {E_REQUEST_DENIED};
  EXPECT_EQ(drive('x'), E_REQUEST_DENIED);
  EXPECT_EQ(form_.cur_field, 0);
}

TEST_F(userland_form_driver, page_moves_at_the_ends_are_denied_after_all_hooks) {
  const Log hooks = {"validate", "field_term", "form_term", "field_init", "form_init"};
  form_.page = 1;
  EXPECT_EQ(drive(REQ_NEXT_PAGE), E_REQUEST_DENIED);
  EXPECT_EQ(lib.log, hooks);
  form_.page = 0;
  EXPECT_EQ(drive(REQ_PREV_PAGE), E_REQUEST_DENIED);
  EXPECT_EQ(lib.log, hooks);
  EXPECT_EQ(form_.page, 0);
}

TEST_F(userland_form_driver, next_page_enters_first_field_and_redraws) {
  fields_[1].start_char = 9;
  fields_[1].row_xpos = 9;
  fields_[1].cursor_ypos = 9;
  fields_[1].start_line = nullptr;
  EXPECT_EQ(drive(REQ_NEXT_PAGE), E_OK);
  EXPECT_EQ(form_.page, 1);
  EXPECT_EQ(form_.cur_field, 1);
  const Log want = {"validate", "field_term", "form_term", "pos_first_field 1", "field_init",
                    "form_init", "init_xpos 1", "draw_page", "pos_cursor", "wrefresh"};
  EXPECT_EQ(lib.log, want);
  EXPECT_EQ(fields_[1].start_char, 0u);
  EXPECT_EQ(fields_[1].row_xpos, 0u);
  EXPECT_EQ(fields_[1].cursor_ypos, 0u);
  EXPECT_EQ(fields_[1].start_line, kLines + 1);
  EXPECT_EQ(fields_[1].cur_line, kLines + 1);
}

TEST_F(userland_form_driver, page_without_usable_field_keeps_old_page) {
  const int reqs[] = {REQ_NEXT_PAGE, REQ_FIRST_PAGE, REQ_LAST_PAGE};
  for (int r : reqs) {
    lib.pos_first_field = E_REQUEST_DENIED;
    form_.page = r == REQ_LAST_PAGE ? 0 : r == REQ_FIRST_PAGE ? 1 : 0;
    int before = form_.page;
    EXPECT_EQ(drive(r), E_REQUEST_DENIED) << r;
    EXPECT_EQ(form_.page, before) << r;
  }
}

TEST_F(userland_form_driver, invalid_field_blocks_movement_without_hooks) {
  lib.validate = E_INVALID_FIELD;
  for (int r = REQ_NEXT_PAGE; r <= REQ_DOWN_FIELD; r++) {
    EXPECT_EQ(drive(r), E_INVALID_FIELD) << r;
    EXPECT_EQ(lib.log, Log{"validate"}) << r;
  }
}

TEST_F(userland_form_driver, unknown_request_touches_nothing) {
  EXPECT_EQ(drive(REQ_MAX_COMMAND + 1), E_UNKNOWN_COMMAND);
  EXPECT_EQ(drive(0x7fffffff), E_UNKNOWN_COMMAND);
  EXPECT_TRUE(lib.log.empty());
}

TEST_F(userland_form_driver, validation_returns_the_result_without_screen_work) {
  const int results[] = {E_OK, E_INVALID_FIELD};
  for (int v : results) {
    lib.validate = v;
    EXPECT_EQ(drive(REQ_VALIDATION), v);
    EXPECT_EQ(lib.log, Log{"validate"});
  }
}

struct SetCase {
  int req;
  int start;
  int want;
};

TEST_F(userland_form_driver, field_selection_requests) {
  const SetCase cases[] = {
      {REQ_FIRST_FIELD, 2, 0},  {REQ_LAST_FIELD, 0, 2},   {REQ_SFIRST_FIELD, 0, 2},
      {REQ_SLAST_FIELD, 2, 0},  {REQ_NEXT_FIELD, 0, 1},   {REQ_PREV_FIELD, 0, 2},
      {REQ_SNEXT_FIELD, 1, 2},  {REQ_SPREV_FIELD, 1, 0},
  };
  for (const SetCase &k : cases) {
    form_.cur_field = k.start;
    EXPECT_EQ(drive(k.req), E_OK) << k.req;
    EXPECT_EQ(form_.cur_field, k.want) << k.req;
    EXPECT_EQ(lib.log.back(), "wrefresh") << k.req;
  }
  lib.pos_new_field = E_REQUEST_DENIED;
  form_.cur_field = 0;
  EXPECT_EQ(drive(REQ_NEXT_FIELD), E_REQUEST_DENIED);
  EXPECT_EQ(lib.log.back(), "field_init");
}

TEST_F(userland_form_driver, directional_moves_follow_links) {
  // 0 -> 1 (cannot be entered) -> 2 to the right; 2 -> 1 -> 0 to the left.
  fields_[0].right = &fields_[1];
  fields_[1].right = &fields_[2];
  fields_[1].left = &fields_[0];
  fields_[2].left = &fields_[1];
  fields_[1].opts = O_VISIBLE;
  EXPECT_EQ(drive(REQ_RIGHT_FIELD), E_OK);
  EXPECT_EQ(form_.cur_field, 2);
  EXPECT_EQ(drive(REQ_LEFT_FIELD), E_OK);
  EXPECT_EQ(form_.cur_field, 0);
  EXPECT_EQ(drive(REQ_UP_FIELD), E_REQUEST_DENIED) << "no link";

  // Down leads only through fields that cannot be entered, back to 0: an
  // enterable start is entered again, one that cannot be entered is denied.
  fields_[0].down = &fields_[1];
  fields_[1].down = &fields_[2];
  fields_[2].down = &fields_[0];
  fields_[2].opts = O_ACTIVE;
  EXPECT_EQ(drive(REQ_DOWN_FIELD), E_OK);
  EXPECT_EQ(form_.cur_field, 0);
  fields_[0].opts = O_EDIT;
  EXPECT_EQ(drive(REQ_DOWN_FIELD), E_REQUEST_DENIED);
  EXPECT_EQ(form_.cur_field, 0);

  // A loop that never returns to the start ends too.
  fields_[2].down = &fields_[1];
  EXPECT_EQ(drive(REQ_DOWN_FIELD), E_REQUEST_DENIED);
  EXPECT_EQ(form_.cur_field, 0);
}

struct EditCase {
  const char *name;
  int req;
  int form_opts;
  bool at_start;
  int field_opts;
  int expect;
  Log log;
};

TEST_F(userland_form_driver, editing_and_overloads) {
  const int ed = O_VISIBLE | O_ACTIVE | O_EDIT;
  const int ro = O_VISIBLE | O_ACTIVE;
  const EditCase cases[] = {
      {"move", REQ_NEXT_CHAR, 0, false, ro, E_OK, {"manipulate 849", "update_field 0", "pos_cursor", "wrefresh"}},
      {"scroll", REQ_SCR_HBHALF, 0, false, ro, E_OK, {"manipulate 886", "update_field 0", "pos_cursor", "wrefresh"}},
      {"insert", REQ_INS_CHAR, 0, false, ed, E_OK, {"manipulate 864", "update_field 0", "pos_cursor", "wrefresh"}},
      {"insert_readonly", REQ_INS_CHAR, 0, false, ro, E_REQUEST_DENIED, {}},
      {"clear_readonly", REQ_CLR_FIELD, 0, false, ro, E_REQUEST_DENIED, {}},
      {"newline", REQ_NEW_LINE, O_NL_OVERLOAD, false, ed, E_OK, {"manipulate 863", "update_field 0", "pos_cursor", "wrefresh"}},
      {"newline_overload", REQ_NEW_LINE, O_NL_OVERLOAD, true, ro, E_OK, {"manipulate 837", "update_field 0", "pos_cursor", "wrefresh"}},
      {"newline_no_overload", REQ_NEW_LINE, O_BS_OVERLOAD, true, ed, E_OK, {"manipulate 863", "update_field 0", "pos_cursor", "wrefresh"}},
      {"backspace_overload", REQ_DEL_PREV, O_BS_OVERLOAD, true, ro, E_OK, {"manipulate 838", "update_field 0", "pos_cursor", "wrefresh"}},
      {"backspace_nl_overload", REQ_DEL_PREV, O_NL_OVERLOAD, true, ro, E_OK, {"manipulate 837", "update_field 0", "pos_cursor", "wrefresh"}},
      {"backspace", REQ_DEL_PREV, O_BS_OVERLOAD, false, ed, E_OK, {"manipulate 867", "update_field 0", "pos_cursor", "wrefresh"}},
      {"backspace_readonly", REQ_DEL_PREV, O_BS_OVERLOAD, false, ro, E_REQUEST_DENIED, {}},
  };
  for (const EditCase &k : cases) {
    SetUp();
    lib.manipulate = 1;
    form_.opts = k.form_opts;
    fields_[0].opts = k.field_opts;
    if (k.at_start)
      fields_[0].start_line = nullptr;
    else
      fields_[0].row_xpos = 1;
    EXPECT_EQ(drive(k.req), k.expect) << k.name;
    EXPECT_EQ(lib.log, k.log) << k.name;
  }
}

TEST_F(userland_form_driver, manipulate_result_decides_the_update) {
  const struct {
    int result;
    int expect;
    Log log;
  } cases[] = {
      {1, E_OK, {"manipulate 851", "update_field 0", "pos_cursor", "wrefresh"}},
      {0, E_OK, {"manipulate 851", "pos_cursor"}},
      {2, E_OK, {"manipulate 851", "pos_cursor"}},
      {E_REQUEST_DENIED, E_REQUEST_DENIED, {"manipulate 851"}},
  };
  for (const auto &k : cases) {
    lib.manipulate = k.result;
    EXPECT_EQ(drive(REQ_NEXT_LINE), k.expect) << k.result;
    EXPECT_EQ(lib.log, k.log) << k.result;
  }
  // A redraw asked for by the field update repaints the page.
  lib.manipulate = 1;
  lib.update_field = 1;
  EXPECT_EQ(drive(REQ_NEXT_LINE), E_OK);
  EXPECT_EQ(lib.log, (Log{"manipulate 851", "update_field 0", "draw_page", "pos_cursor", "wrefresh"}));
}

TEST_F(userland_form_driver, choices) {
  fields_[0].row_xpos = 4;
  lib.choice = 1;
  EXPECT_EQ(drive(REQ_NEXT_CHOICE), E_OK);
  EXPECT_EQ(lib.log, (Log{"choice 888", "init_xpos 0", "update_field 0", "pos_cursor", "wrefresh"}));
  EXPECT_EQ(fields_[0].row_xpos, 0u);
  lib.choice = 0;
  EXPECT_EQ(drive(REQ_PREV_CHOICE), E_OK);
  EXPECT_EQ(lib.log, (Log{"choice 889", "pos_cursor"}));
  lib.choice = E_REQUEST_DENIED;
  EXPECT_EQ(drive(REQ_PREV_CHOICE), E_REQUEST_DENIED);
}

}  // namespace
