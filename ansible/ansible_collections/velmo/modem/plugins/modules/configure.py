#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (C) 2026 VELMO. All rights reserved.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: configure
short_description: Prepare a GSM modem for a metering computer with velmo-modem-config
version_added: "1.0.0"
description:
  - Runs C(velmo-modem-config) on the managed host against one serial port
    (a local tty, or a modem behind a network serial server as
    C(rfc2217://HOST:PORT)) with C(--if-needed). A modem whose settings,
    active and stored, are already as wanted is left alone and nothing is
    written to it; any other modem gets the whole run, from C(AT&F) to
    C(AT&W).
  - The result comes from the tool's own report record (C(--report), into a
    private temporary file that is removed afterwards), never from its
    console texts.
  - In check mode the tool runs with C(--plan), which sends the modem
    queries only, and the task reports whether anything would change. The
    plan reads; C(pin_file), C(disable_pin), C(check) and C(verify) are not
    used then. With C(--diff) the settings are shown as they stand (before)
    and as wanted (after).
  - The SIM card's PIN is never given to the tool on its command line, nor
    to this module, only the path of a PIN file on the managed host.
author:
  - VELMO
requirements:
  - velmo-modem-config on the managed host (the Debian package installs it as /usr/bin/velmo-modem-config)
options:
  device:
    description:
      - The port of the modem, as the tool's C(--device) takes it on the
        managed host, for example C(/dev/ttyUSB0),
        C(/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_AB0LX2Q9-if00-port0) or
        C(rfc2217://cab7.example.net:7001).
    type: str
    required: true
  rate:
    description:
      - The line rate the metering computer uses, in bit/s (the tool's
        C(--rate)). When neither this nor a rate in C(profile) is given, the
        tool's default (9600) applies.
    type: int
    choices: [2400, 4800, 9600]
  profile:
    description:
      - Path on the managed host of a TOML file with the data-call settings
        wanted beside the fixed sequence (the tool's C(--profile)).
    type: path
  pin_file:
    description:
      - Path on the managed host of the file of the SIM cards' PINs (the
        tool's C(--pin-file)), one PIN alone or lines of ICCID and PIN.
      - The tool refuses it unless it is a regular file of the user the
        module runs as, readable and writable by that user alone (mode
        C(0600)), and not a symbolic link.
      - Only the path is passed; the PIN itself never appears on the
        command line, in the task's result or in a log.
    type: path
  disable_pin:
    description:
      - Switch the SIM card's PIN request off once the PIN is entered (the
        tool's C(--disable-pin)), so that the modem registers after a power
        cut without one. Needs C(pin_file).
    type: bool
    default: false
  verify:
    description:
      - Prove the stored profile after the run (the tool's C(--verify)).
        C(soft) reloads it with C(ATZ), C(reset) restarts the modem with
        C(AT+CFUN=1,1). Not used when none is given.
      - A profile that was not kept fails the task.
    type: str
    choices: [soft, reset]
  check:
    description:
      - Read the modem's identity (its IMEI among it), SIM card, signal and
        network after the run (the tool's C(--check)), for C(imei) and
        C(check). This is not Ansible's check mode.
    type: bool
    default: true
  executable:
    description:
      - Path of the tool on the managed host.
    type: path
    default: /usr/bin/velmo-modem-config
attributes:
  check_mode:
    support: full
    details: Runs the tool with C(--plan), which sends the modem queries only.
  diff_mode:
    support: full
    details: Each setting that would change or was changed, as it stood and as wanted.
notes:
  - Changed means written. A modem that is already as wanted is not
    written again, so a second run of the same play changes nothing.
  - One task configures one modem. Modems on one host are configured one
    after the other with a loop; hosts (benches, or sites reached over the
    network) are configured in parallel up to Ansible's forks.
  - A failed run fails the task, with the tool's own lines in C(msg) and
    its exit status in C(rc).
  - The record's fields, the plan's settings and the exit statuses are
    described in the tool's manual page on the managed host
    (C(man velmo-modem-config)).
'''

EXAMPLES = r'''
- name: Configure the modem on the bench's adapter for a metering computer at 4800 bit/s
  velmo.modem.configure:
    device: /dev/ttyUSB0
    rate: 4800

- name: Configure with the site's data-call profile and prove it survives a restart
  velmo.modem.configure:
    device: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_AB0LX2Q9-if00-port0
    profile: /etc/velmo/site.toml
    verify: reset
  register: modem

- name: Show what was found
  ansible.builtin.debug:
    msg: "{{ modem.imei }} {{ modem.outcome }} changed={{ modem.changed }}"

- name: Put the batch's PINs on the bench, readable by its owner alone
  ansible.builtin.copy:
    content: "{{ vault_velmo_pins }}"
    dest: /home/bench/velmo-pins
    mode: "0600"
  no_log: true

- name: Enter the card's PIN and switch its request off
  velmo.modem.configure:
    device: /dev/ttyUSB1
    pin_file: /home/bench/velmo-pins
    disable_pin: true

- name: A modem behind ser2net at a site, reached from the control machine
  velmo.modem.configure:
    device: rfc2217://cab7.site.example.net:7001
    rate: 9600
  delegate_to: localhost

- name: What would change, writing nothing
  velmo.modem.configure:
    device: /dev/ttyUSB0
    profile: /etc/velmo/site.toml
  check_mode: true
  diff: true
'''

RETURN = r'''
changed:
  description:
    - Whether anything was written to the modem (in check mode, whether
      anything would be). False when every setting was already as wanted,
      in the active and in the stored profile.
  returned: always
  type: bool
outcome:
  description:
    - The record's outcome, C(configured) or C(configured_with_advisory)
      (the modem refuses C(AT&S0); the metering computer's value is in
      C(msg)), or C(failed), also when the tool wrote no record. A modem
      configured whose stored profile was not kept (C(verify)) fails the
      task as C(configured). In check mode C(planned).
  returned: always
  type: str
  sample: configured
device:
  description: The port, as given.
  returned: always
  type: str
  sample: /dev/ttyUSB0
rate:
  description: The rate the modem was to be set to, in bit/s.
  returned: when the tool wrote a record
  type: int
  sample: 9600
found_rate:
  description: The rate the modem answered at, in bit/s, or null.
  returned: in check mode, and when the tool wrote a record
  type: int
  sample: 115200
imei:
  description: The modem's IMEI, or null when it was not read.
  returned: when the tool wrote a record
  type: str
  sample: "490154203237518"
check:
  description:
    - The tool's check findings (manufacturer, model, revision, imei,
      sim, rssi, signal, registration, verdict, verdict_text, ...), or null
      without C(check) or after a failed run.
  returned: when the tool wrote a record
  type: dict
  sample: {"imei": "490154203237518", "verdict": "ready", "verdict_text": "ready to be called"}
verify:
  description:
    - The verification of the stored profile (method, settings read,
      verdict C(kept), C(not kept) or C(unknown)), or null without
      C(verify).
  returned: when the tool wrote a record
  type: dict
  sample: {"method": "reset", "verdict": "kept"}
plan:
  description:
    - Each setting (C(rate), C(echo), C(&D), C(&S), C(S0), then the
      profile's) with its value as read from the modem and the value
      wanted; current equals wanted where it is as wanted, in use and in
      the stored profile. Current reads C(unread) when the modem did not
      show it, and C(X, stored Y) or C(X, stored unread) when it is as
      wanted in use but not in the stored profile.
  returned: in check mode, and when the modem answered
  type: list
  elements: dict
  sample: [{"setting": "S0", "current": "0", "wanted": "1"}, {"setting": "echo", "current": "off", "wanted": "off"}]
record:
  description:
    - The tool's whole report record (the fields of C(--report) in
      velmo-modem-config(1)).
  returned: when the tool wrote a record
  type: dict
msg:
  description:
    - The tool's own lines (its outcome, and on failure why); in check
      mode, what would change.
  returned: always
  type: str
  sample: "Настройка модема успешно завершена!"
rc:
  description:
    - The tool's exit status. Only a failed task has it, since Ansible takes
      any status but 0 for a failure and C(--plan)'s 4 (something would
      change) is none.
  returned: failure
  type: int
  sample: 1
cmd:
  description: The command line the tool was run with (no PIN is ever on it).
  returned: always
  type: list
  elements: str
stdout_lines:
  description: The tool's standard output, line by line.
  returned: always
  type: list
  elements: str
stderr_lines:
  description: The tool's standard error, line by line.
  returned: always
  type: list
  elements: str
'''

import json
import os

from ansible.module_utils.basic import AnsibleModule

# Exit statuses of --plan: nothing would change, something would.
PLAN_AS_WANTED = 0
PLAN_WOULD_CHANGE = 4


def tool_command(params, report, plan):
    """The tool's argument list: every value its own element, so that no
    shell and no expansion ever sees a path. The plan reads only; it takes
    neither the card's options, nor the check, the verification or a
    report, and answers in JSON on stdout."""
    cmd = [params['executable'], '--device', params['device']]
    if params['rate'] is not None:
        cmd += ['--rate', str(params['rate'])]
    if params['profile'] is not None:
        cmd += ['--profile', params['profile']]
    if plan:
        return cmd + ['--plan', '--json']
    if params['pin_file'] is not None:
        cmd += ['--pin-file', params['pin_file']]
    if params['disable_pin']:
        cmd.append('--disable-pin')
    if params['check']:
        cmd.append('--check')
    if params['verify'] is not None:
        cmd.append('--verify=' + params['verify'])
    return cmd + ['--if-needed', '--report', report]


def plan_diff(device, plan):
    """Ansible's before/after: every setting as it stands and as wanted, so
    that the ones that change show among the rest."""
    before = ''.join('%s: %s\n' % (s['setting'], s['current']) for s in plan)
    after = ''.join('%s: %s\n' % (s['setting'], s['wanted']) for s in plan)
    return {'before_header': device, 'after_header': device, 'before': before, 'after': after}


def plan_of(answer):
    """The plan's settings from the tool's JSON, or None when there are none
    to read."""
    plan = answer.get('plan') if isinstance(answer, dict) else None
    if not isinstance(plan, list):
        return None
    if not all(isinstance(s, dict) and 'setting' in s for s in plan):
        return None
    return [{'setting': s['setting'], 'current': s.get('current'), 'wanted': s.get('wanted')}
            for s in plan]


def plan_summary(plan):
    changes = ['%s (%s -> %s)' % (s['setting'], s['current'], s['wanted'])
               for s in plan if s['current'] != s['wanted']]
    if not changes:
        return 'every setting as wanted; nothing would be written'
    return 'would change ' + ', '.join(changes)


def last_record(path):
    """The record the run appended, or None when it wrote none (a usage
    error, a signal) or the line is not whole JSON."""
    try:
        with open(path, 'rb') as f:
            data = f.read().decode('utf-8', 'replace')
    except (IOError, OSError):
        return None
    lines = [line for line in data.splitlines() if line.strip()]
    if not lines:
        return None
    try:
        record = json.loads(lines[-1])
    except ValueError:
        return None
    return record if isinstance(record, dict) else None


def tool_lines(*streams):
    """What the tool itself said, for msg: its outcome and error lines,
    without the progress lines that begin with '-- '."""
    lines = []
    for stream in streams:
        lines += [line for line in stream.splitlines()
                  if line.strip() and not line.startswith('-- ')]
    return '\n'.join(lines)


def run_plan(module, result, cmd):
    rc, stdout, stderr = module.run_command(cmd, expand_user_and_vars=False)
    result.update(stdout_lines=stdout.splitlines(), stderr_lines=stderr.splitlines(),
                  outcome='planned')
    if rc not in (PLAN_AS_WANTED, PLAN_WOULD_CHANGE):
        result.update(outcome='failed', msg=tool_lines(stdout, stderr))
        module.fail_json(rc=rc, **result)
    try:
        answer = json.loads(stdout)
    except ValueError:
        answer = None
    plan = plan_of(answer)
    if plan is None:
        result.update(outcome='failed', msg='the plan came without its settings: %s' %
                      (tool_lines(stdout, stderr) or 'the tool said nothing'))
        module.fail_json(rc=rc, **result)
    result.update(changed=rc == PLAN_WOULD_CHANGE, plan=plan, found_rate=answer.get('found_rate'),
                  msg=plan_summary(plan))
    if module._diff:
        result['diff'] = plan_diff(module.params['device'], plan)
    module.exit_json(**result)


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            device=dict(type='str', required=True),
            rate=dict(type='int', choices=[2400, 4800, 9600]),
            profile=dict(type='path'),
            pin_file=dict(type='path', no_log=False),
            disable_pin=dict(type='bool', default=False),
            verify=dict(type='str', choices=['soft', 'reset']),
            check=dict(type='bool', default=True),
            executable=dict(type='path', default='/usr/bin/velmo-modem-config'),
        ),
        required_if=[('disable_pin', True, ['pin_file'])],
        supports_check_mode=True,
    )
    params = module.params
    if not params['device'].strip():
        module.fail_json(msg='device is empty')

    executable = params['executable']
    if not (os.path.isfile(executable) and os.access(executable, os.X_OK)):
        module.fail_json(msg='%s is not an executable file: install the velmo-modem-config '
                             'package on this host, or give its path as executable' % executable)

    report = os.path.join(module.tmpdir, 'record.jsonl')
    cmd = tool_command(params, report, module.check_mode)
    result = dict(changed=False, device=params['device'], cmd=cmd)
    if module.check_mode:
        run_plan(module, result, cmd)

    rc, stdout, stderr = module.run_command(cmd, expand_user_and_vars=False)
    result.update(msg=tool_lines(stdout, stderr), stdout_lines=stdout.splitlines(),
                  stderr_lines=stderr.splitlines(), outcome='failed')
    record = last_record(report)
    if record is not None:
        check = record.get('check')
        result.update(record=record, outcome=record.get('outcome'), rate=record.get('rate'),
                      found_rate=record.get('found_rate'), check=check,
                      verify=record.get('verify'),
                      imei=check.get('imei') if isinstance(check, dict) else None)
        # A record without changed comes from a run that never made its
        # plan (the modem did not answer the walk): nothing was written.
        result['changed'] = record.get('changed') is True
        plan = plan_of(record)
        if plan is not None:
            result['plan'] = plan
            if module._diff and result['changed']:
                result['diff'] = plan_diff(params['device'], plan)

    if rc != 0:
        # The record's outcome stands: a modem configured whose stored
        # profile the verification found not kept fails the task as
        # configured.
        module.fail_json(rc=rc, **result)
    if record is None:
        result['msg'] = ('the tool ended with exit status 0 but wrote no record: %s' %
                         (result['msg'] or 'it said nothing'))
        module.fail_json(**result)
    module.exit_json(**result)


def main():
    run_module()


if __name__ == '__main__':
    main()
