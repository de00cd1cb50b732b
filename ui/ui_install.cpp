// The display-server client's members of vm_ui.
#include "ui/ui_install.h"

#include <algorithm>
#include <vector>

#include "ui/ds_client.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_events.h"
#include "ui/ds_gc.h"
#include "ui/ds_gparts.h"
#include "ui/ds_menus.h"
#include "ui/ds_field_input.h"
#include "ui/ds_groups.h"
#include "ui/ds_mwindow.h"
#include "ui/ds_objects.h"
#include "ui/ds_pixmap.h"
#include "ui/ds_proc_ui.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "ui/ds_status.h"
#include "ui/ds_terminal.h"
#include "ui/frm_builtins.h"
#include "ui/frm_control.h"
#include "ui/frm_menu.h"
#include "ui/frm_read.h"
#include "vm/vm_seams.h"

// Connects the display-server client to the rest of the program by storing its functions in the
// shared vm_ui table, then running the install functions of the client's modules. Calls made
// through vm_ui afterwards reach those functions. The process_gone entry is defined here: it
// gathers a process's windows from the form and menu sides, destroys them, then destroys the
// process.
void ds_process_gone(proc_header *p, bool loaded) {
  // This test comes before p->pid is read, so a null process is harmless and nothing is sent
  // without a session.
  if (!p || ds_session_state() != 1) return;
  if (!loaded) {
    if (ds_sync_mode()) ds_destroy_process(p->pid);
    return;
  }
  std::vector<int32_t> windows = frm_process_windows(p->pid);
  // Form windows keep their place at the front, and a menu window already listed is skipped so it
  // is not destroyed twice: forms 3, 5 and menus 5, 8 give 3, 5, 8.
  for (int32_t w : mnu_process_windows(p->pid))
    if (std::find(windows.begin(), windows.end(), w) == windows.end()) windows.push_back(w);
  // The list is complete before the first destroy, so the loop does not depend on form or menu
  // records that change meanwhile. The process goes last because each window is destroyed under
  // its pid.
  for (int32_t w : windows) ds_destroy_window_for(p->pid, w);
  ds_destroy_process(p->pid);
}

void ui_install_services() {
  vm_ui.send_message = ds_send_text;
  vm_ui.close = ds_close_server;
  vm_ui.poll_input = ds_poll_and_read;
  vm_ui.process_has_input = ds_process_can_go_on;
  vm_ui.error = ds_error_text;
  vm_ui.message_hook = ds_message_hook;
  vm_ui.select_input = ds_select_input;
  vm_ui.read_signal = DsReadSignal;
  vm_ui.execute_session_file = ds_execute_session_file;
  vm_ui.trace_switch = ds_trace_switch;
  vm_ui.trace_line = ds_trace_line;
  vm_ui.trace_level = ds_trace_level;
  vm_ui.server_kind = ds_server_kind_now;
  vm_ui.display_host = ds_display_host;
  vm_ui.has_form = frm_has_form;
  vm_ui.form_description = frm_form_description;
  vm_ui.dump_forms = frm_dump_forms;
  vm_ui.group_of = frm_group_of;
  vm_ui.announce_process = ds_announce_process;
  vm_ui.process_gone = ds_process_gone;
  vm_ui.dll_answer = ds_send_dll_result;
  vm_ui.grab_mwindow = ds_grab_main_window;
  vm_ui.share_windows = ds_share_windows;
  vm_ui.refresh_windows = ds_refresh_process_windows;
  vm_ui.resend_status = status_resend_if_hidden;
  vm_ui.screen_text = ds_screen_text;
  vm_ui.create_process_group = ds_create_process_group;
  vm_ui.destroy_process_group = ds_destroy_process_group;
  vm_ui.pending_input_count = ds_pending_input_count;
  vm_ui.dispatch_input = ds_dispatch_pending_input;
  vm_ui.waiting = ds_set_waiting;
  vm_ui.ds_type_hook = ds_process_type_hook;
  vm_ui.event_attributes = ds_event_attributes;
  vm_ui.field_bound = frm_field_bound;
  vm_ui.hide_current_form = frm_hide_current_form;
  // The install functions run once the table is filled, so one that uses vm_ui finds the entries
  // above already set.
  frm_install();
  ds_terminal_install();
  ds_pixmap_install();
  ds_mwindow_install();
  ds_gparts_install();
  ds_gc_install();
  ds_menus_install();
  ds_objects_install();
  ds_proc_ui_install();
  ds_groups_install();
  ds_status_install();
  ds_field_input_install();
}
