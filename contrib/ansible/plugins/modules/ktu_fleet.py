#!/usr/bin/python3
# The ktu_fleet module: ktu-fleet run on the managed host, on the segment of
# that host, with its JSON Lines read back as the task's result.

DOCUMENTATION = r"""
---
module: ktu_fleet
short_description: Upgrade and maintain the Q41 receivers on the managed host's segment
description:
  - Runs C(ktu-fleet) on the managed host with C(--json) and returns one record per receiver.
  - A receiver is reached only from its own Ethernet segment, so the managed host is the PC on
    that segment; run one task per site's PC.
  - The task has changed when any record says that a datagram that can change the receiver was
    sent, and fails when C(ktu-fleet) ends with a status other than 0, naming the failed targets,
    or when it wrote no summary (no record of what it did).
  - C(erase), C(eraseconfig), C(ip) and C(mac) are given C(--yes); the task itself is the
    confirmation.
options:
  command:
    description:
      - What C(ktu-fleet) does. C(list) and C(doctor) name no receiver; C(ip) and C(mac) name
        exactly one, in I(macs).
    type: str
    required: true
    choices: [list, status, load, erase, eraseconfig, run, ip, mac, doctor]
  macs:
    description: The receivers, by MAC address, worked in this order.
    type: list
    elements: str
  mac_file:
    description:
      - A file on the managed host that names the receivers, one MAC a line, with blank lines and
        C(#) comments; worked after those of I(macs).
    type: path
  all:
    description: Every receiver heard, in the order first heard.
    type: bool
    default: false
  image:
    description: The application image (its name holds C(.bin)), a path on the managed host.
    type: path
  address:
    description: For C(ip), the receiver's new IPv4 address.
    type: str
  new_mac:
    description: For C(mac), the receiver's new MAC address.
    type: str
  expect_version:
    description: The application version each receiver must report after the load.
    type: str
  skip_current:
    description:
      - Sends nothing to a receiver that already reports I(expect_version); its record says
        it did not change. A second run of the same task then changes nothing.
    type: bool
    default: false
  parallel:
    description:
      - Loads up to this many receivers at once (1 to 254).
      - For a later version of C(ktu-fleet); passed on only when the installed one knows
        C(--parallel), else the task warns and loads one receiver after another.
    type: int
  canary:
    description:
      - Loads and proves the first this many receivers before any other begins; if one of them
        fails, no other begins. Passed as C(--canary) only when given.
    type: int
  max_failures:
    description:
      - Once this many receivers have failed, no further one begins; those in flight end.
        Passed as C(--max-failures) only when given.
    type: int
  retries:
    description: Starts an upload again after a failed exchange, up to this many times (0 to 5).
    type: int
  log:
    description: Appends one JSON Lines record per target to this file on the managed host.
    type: path
  listen:
    description: How long to listen for status reports, in seconds (0.5 to 60; 10 when not given).
    type: str
  timeout:
    description: The receive time-out of each reply, in seconds (1 to 60; 10 when not given).
    type: str
  executable:
    description: The C(ktu-fleet) program, by name on the search path or by path.
    type: path
    default: ktu-fleet
notes:
  - Check mode runs C(ktu-fleet) with C(--dry-run), which listens and resolves the targets and
    sends nothing; C(list), C(status) and C(doctor) send nothing that changes a receiver and run
    as they are. Its I(changed) is what the dry run's records say a real run would do
    (C(would_change)); where the records do not say, it is true for any receiver found but
    those that I(skip_current) would skip.
  - With C(--diff), each receiver that changes (or would) shows its application version, or for
    C(ip) its address, before and after.
  - The managed host needs C(ktu-fleet) installed, and the rights to bind UDP port 6482.
author:
  - KTU
"""

EXAMPLES = r"""
- name: Bring every receiver of this site to APP 4.0, two first, stopping after three failures
  ktu.fleet.ktu_fleet:
    command: load
    all: true
    image: /srv/firmware/app-4.0.bin
    expect_version: APP 4.0
    skip_current: true
    canary: 2
    max_failures: 3
    retries: 2
    log: /var/log/ktu-fleet.jsonl

- name: Read the status of the receivers of a list
  ktu.fleet.ktu_fleet:
    command: status
    mac_file: /etc/ktu/site-4.macs
  register: site

- name: Every receiver heard on the segment
  ktu.fleet.ktu_fleet:
    command: list
    listen: "5"

- name: Move a receiver to a new address
  ktu.fleet.ktu_fleet:
    command: ip
    macs: [00-0a-b5-00-00-01]
    address: 192.168.10.21

- name: Check the PC's network
  ktu.fleet.ktu_fleet:
    command: doctor
"""

RETURN = r"""
records:
  description:
    - One object per receiver, as C(ktu-fleet --json) writes it; C(type) is C(receiver) for
      list and status and C(result) for the other commands. Each has C(mac), C(ok) (not for
      list and status) and C(changed); a load's record has C(application_before),
      C(application_after) and C(attempts); an ip's C(address_before) and C(address_after).
  returned: when ktu-fleet ran
  type: list
  elements: dict
checks:
  description: For C(doctor), one object per check, with C(name), C(status), C(detail), C(remedy).
  returned: when ktu-fleet ran
  type: list
  elements: dict
summary:
  description: The last object, with the counts C(ok), C(failed) and C(changed).
  returned: when ktu-fleet ran
  type: dict
  sample: {"type": "summary", "summary": true, "ok": 3, "failed": 0, "changed": 1}
failed_targets:
  description: The MACs of the receivers that failed, not heard or were refused.
  returned: always
  type: list
  elements: str
rc:
  description: The exit status of ktu-fleet.
  returned: when ktu-fleet ran
  type: int
stderr:
  description: ktu-fleet's text for people, and the cause of each failure.
  returned: when ktu-fleet ran
  type: str
cmd:
  description: The command line run.
  returned: when ktu-fleet ran
  type: list
  elements: str
"""

import json
import os
import re

TARGET_COMMANDS = ("status", "load", "erase", "eraseconfig", "run")
ONE_TARGET_COMMANDS = ("ip", "mac")
# Those that name no receiver and take no more than --listen.
SEGMENT_COMMANDS = ("list", "doctor")
# Those that send nothing that changes a receiver, and take no --dry-run.
READ_ONLY_COMMANDS = ("list", "status", "doctor")
# Those whose confirmation the task is.
CONFIRMED_COMMANDS = ("erase", "eraseconfig", "ip", "mac")

PARAMETERS = dict(
    command=dict(type="str", required=True,
                 choices=["list", *TARGET_COMMANDS, *ONE_TARGET_COMMANDS, "doctor"]),
    macs=dict(type="list", elements="str"),
    mac_file=dict(type="path"),
    all=dict(type="bool", default=False),
    image=dict(type="path"),
    address=dict(type="str"),
    new_mac=dict(type="str"),
    expect_version=dict(type="str"),
    skip_current=dict(type="bool", default=False),
    parallel=dict(type="int"),
    canary=dict(type="int"),
    max_failures=dict(type="int"),
    retries=dict(type="int"),
    log=dict(type="path"),
    listen=dict(type="str"),
    timeout=dict(type="str"),
    executable=dict(type="path", default="ktu-fleet"),
)

# For AnsibleModule: what may go together, and what needs what.
CONSTRAINTS = dict(
    # required_by would take skip_current's default for its being given.
    required_if=[["command", "load", ["image"]], ["command", "ip", ["address"]],
                 ["command", "mac", ["new_mac"]], ["skip_current", True, ["expect_version"]]],
)

# The options that only load takes.
LOAD_ONLY = ("image", "expect_version", "parallel", "canary", "max_failures", "retries")
# What names the receivers.
TARGET_OPTIONS = ("macs", "mac_file", "all")

# A line that ktu-fleet writes for a target that failed: "ktu-fleet: MAC: cause".
FAILURE_LINE = re.compile(r"^ktu-fleet: ([0-9a-f]{2}(?:-[0-9a-f]{2}){5}): ", re.MULTILINE)


def given(params, name):
    """Whether the task gave `name`: a default false counts as not given."""
    value = params.get(name)
    return value is not None and value is not False


def problems(params):
    """What ktu-fleet would refuse, said in the module's own words before it
    runs; an empty list when there is nothing."""
    found = []
    command = params["command"]
    if command != "load":
        found += [f"{name} is for command=load only" for name in LOAD_ONLY
                  if params.get(name) is not None]
        if params.get("skip_current"):
            found.append("skip_current is for command=load only")
    if command != "ip" and params.get("address") is not None:
        found.append("address is for command=ip only")
    if command != "mac" and params.get("new_mac") is not None:
        found.append("new_mac is for command=mac only")
    if command in READ_ONLY_COMMANDS and params.get("log") is not None:
        found.append(f"log is not for command={command}: {command} changes nothing")
    if command in SEGMENT_COMMANDS:
        found += [f"{name} is not for command={command}: it names no receiver"
                  for name in TARGET_OPTIONS if given(params, name)]
        if params.get("timeout") is not None:
            found.append(f"timeout is not for command={command}: it sends no request")
    elif command in ONE_TARGET_COMMANDS:
        if given(params, "all") or given(params, "mac_file"):
            found.append(f"command={command} names one receiver, in macs: not all or mac_file")
        elif not params.get("macs") or len(params["macs"]) != 1:
            found.append(f"command={command} needs exactly one receiver in macs")
    # Here, not in CONSTRAINTS: there, all's default false would count as given.
    elif params.get("all") and (params.get("macs") is not None or
                                params.get("mac_file") is not None):
        found.append("all is mutually exclusive with macs and mac_file")
    elif params.get("macs") is None and params.get("mac_file") is None and not params.get("all"):
        found.append("one of macs, mac_file and all is required")
    elif params.get("macs") is not None and not params["macs"] and params.get("mac_file") is None:
        found.append("macs names no receiver: name one, or give all")
    for name, low, high in (("parallel", 1, 254), ("retries", 0, 5)):
        value = params.get(name)
        if value is not None and not low <= value <= high:
            found.append(f"{name} must be from {low} to {high}, not {value}")
    for name in ("canary", "max_failures"):
        value = params.get(name)
        if value is not None and value < 1:
            found.append(f"{name} must be 1 or more, not {value}")
    return found


def command_line(executable, params, check_mode, knows_parallel):
    """ktu-fleet's arguments for the task's parameters. What the task names
    as a file or an address comes after "--", so that none of it is read as
    an option (an image called --help, say)."""
    command = params["command"]
    argv = [executable, command]
    if params.get("all"):
        argv.append("--all")
    if params.get("macs"):
        argv += ["--mac", ",".join(params["macs"])]
    if params.get("mac_file") is not None:
        argv += ["--mac-file", params["mac_file"]]
    if params.get("expect_version") is not None:
        argv += ["--expect-version", params["expect_version"]]
    if params.get("skip_current"):
        argv.append("--skip-current")
    if params.get("parallel") is not None and knows_parallel:
        argv += ["--parallel", str(params["parallel"])]
    for name in ("canary", "max_failures", "retries"):
        if params.get(name) is not None:
            argv += ["--" + name.replace("_", "-"), str(params[name])]
    for name in ("listen", "timeout", "log"):
        if params.get(name) is not None:
            argv += [f"--{name}", str(params[name])]
    if command in CONFIRMED_COMMANDS:
        argv.append("--yes")
    if check_mode and command not in READ_ONLY_COMMANDS:
        argv.append("--dry-run")
    argv.append("--json")
    positional = {"load": "image", "ip": "address", "mac": "new_mac"}.get(command)
    if positional is not None:
        argv += ["--", params[positional]]
    return argv


def read_output(stdout):
    """ktu-fleet's JSON Lines as (records, checks, summary); lines that are
    no JSON object are left out."""
    records = []
    checks = []
    summary = None
    for line in stdout.splitlines():
        try:
            value = json.loads(line)
        except ValueError:
            continue
        if not isinstance(value, dict):
            continue
        if value.get("type") == "summary":
            summary = value
        elif value.get("type") in ("receiver", "result"):
            records.append(value)
        elif value.get("type") == "check":
            checks.append(value)
    return records, checks, summary


def would_change(params, record):
    """In check mode: whether a real run would send this target anything.
    The dry run's record says so where ktu-fleet writes would_change."""
    if "would_change" in record:
        return bool(record["would_change"])
    if params["command"] in READ_ONLY_COMMANDS or not record.get("ok"):
        return False
    return not (params.get("skip_current") and
                record.get("application_before") == params.get("expect_version"))


def differences(params, check_mode, records):
    """Ansible's diff: for each receiver that changed, or in check mode
    would, its application version (load) or address (ip) before and after."""
    command = params["command"]
    fields = {"load": ("application_before", "application_after"),
              "ip": ("address_before", "address_after")}.get(command)
    if fields is None:
        return []
    found = []
    for record in records:
        if not (would_change(params, record) if check_mode else record.get("changed")):
            continue
        before = record.get(fields[0])
        if check_mode:
            if command == "load":
                after = params.get("expect_version") or \
                    "the image " + os.path.basename(params["image"])
            else:
                after = params["address"]
        else:
            after = record.get(fields[1])
        found.append(dict(before_header=record.get("mac"), after_header=record.get("mac"),
                          before=f"{before or '(none)'}\n", after=f"{after or '(none)'}\n"))
    return found


def outcome(params, check_mode, rc, stdout, stderr):
    """The task's result from how ktu-fleet ended: (failed, result)."""
    records, checks, summary = read_output(stdout)
    changed = any(would_change(params, record) if check_mode else record.get("changed")
                  for record in records)
    failed_targets = [record["mac"] for record in records
                      if record.get("type") == "result" and not record.get("ok")]
    # status writes no object for a receiver it did not hear: its line does.
    for mac in FAILURE_LINE.findall(stderr):
        if mac not in failed_targets:
            failed_targets.append(mac)
    result = dict(changed=changed, records=records, checks=checks, summary=summary, rc=rc,
                  stderr=stderr, failed_targets=failed_targets,
                  diff=differences(params, check_mode, records))
    # doctor writes its checks and no summary; every other command ends with
    # one, and without it nothing tells what was done.
    ended = bool(checks) if params["command"] == "doctor" else summary is not None
    if rc == 0 and ended:
        return False, result
    causes = [line[len("ktu-fleet: "):] for line in stderr.splitlines()
              if line.startswith("ktu-fleet: ")]
    causes += [f"{check.get('name')}: {check.get('detail')}" for check in checks
               if check.get("status") == "fail"]
    message = f"ktu-fleet ended with status {rc}"
    if rc == 0:
        message += ", but wrote no " + ("check" if params["command"] == "doctor" else "summary")
    if failed_targets:
        message += "; failed: " + ", ".join(failed_targets)
    if causes:
        message += " (" + "; ".join(causes) + ")"
    result["msg"] = message
    return True, result


def main():
    from ansible.module_utils.basic import AnsibleModule

    module = AnsibleModule(argument_spec=PARAMETERS, supports_check_mode=True, **CONSTRAINTS)
    params = module.params
    found = problems(params)
    if found:
        module.fail_json(msg="; ".join(found), failed_targets=[])
    executable = params["executable"]
    if "/" not in executable:
        executable = module.get_bin_path(executable, required=True)
    knows_parallel = False
    if params.get("parallel") is not None:
        _, help_text, _ = module.run_command([executable, "load", "--help"])
        knows_parallel = "--parallel" in help_text
        if not knows_parallel:
            module.warn("this ktu-fleet has no --parallel: parallel is ignored, and the receivers "
                        "are loaded one after another")
    argv = command_line(executable, params, module.check_mode, knows_parallel)
    rc, stdout, stderr = module.run_command(argv)
    failed, result = outcome(params, module.check_mode, rc, stdout, stderr)
    result["cmd"] = argv
    if not module._diff:
        del result["diff"]
    if failed:
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
