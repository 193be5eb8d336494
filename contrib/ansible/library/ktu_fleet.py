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
    sent, and fails when C(ktu-fleet) ends with a status other than 0, naming the failed targets.
  - C(erase) and C(eraseconfig) are given C(--yes); the task itself is the confirmation.
options:
  command:
    description: What C(ktu-fleet) does to the receivers named.
    type: str
    required: true
    choices: [status, load, erase, eraseconfig, run]
  macs:
    description: The receivers, by MAC address, worked in this order.
    type: list
    elements: str
  all:
    description: Every receiver heard, in the order first heard.
    type: bool
    default: false
  image:
    description: The application image (its name holds C(.bin)), a path on the managed host.
    type: path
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
      - Loads up to this many receivers at once (1 to 32).
      - For a later version of C(ktu-fleet); passed on only when the installed one knows
        C(--parallel), else the task warns and loads one receiver after another.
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
    sends nothing. Its I(changed) says whether a real run would send anything, that is to
    any receiver found but those that I(skip_current) would skip.
  - The managed host needs C(ktu-fleet) installed, and the rights to bind UDP port 6482.
author:
  - KTU
"""

EXAMPLES = r"""
- name: Bring every receiver of this site to APP 4.0
  ktu_fleet:
    command: load
    all: true
    image: /srv/firmware/app-4.0.bin
    expect_version: APP 4.0
    skip_current: true
    retries: 2
    log: /var/log/ktu-fleet.jsonl

- name: Read two receivers' status
  ktu_fleet:
    command: status
    macs: [00-0a-b5-00-00-01, 00-0a-b5-00-00-02]
  register: site

- name: Start the application everywhere
  ktu_fleet:
    command: run
    all: true
"""

RETURN = r"""
records:
  description:
    - One object per receiver, as C(ktu-fleet --json) writes it; C(type) is C(receiver) for
      status and C(result) for the other commands. Each has C(mac), C(ok) (not for status) and
      C(changed); a load's record has C(application_before), C(application_after) and
      C(attempts).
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
import re

PARAMETERS = dict(
    command=dict(type="str", required=True,
                 choices=["status", "load", "erase", "eraseconfig", "run"]),
    macs=dict(type="list", elements="str"),
    all=dict(type="bool", default=False),
    image=dict(type="path"),
    expect_version=dict(type="str"),
    skip_current=dict(type="bool", default=False),
    parallel=dict(type="int"),
    retries=dict(type="int"),
    log=dict(type="path"),
    listen=dict(type="str"),
    timeout=dict(type="str"),
    executable=dict(type="path", default="ktu-fleet"),
)

# For AnsibleModule: what may go together, and what needs what.
CONSTRAINTS = dict(
    # required_by would take skip_current's default for its being given.
    required_if=[["command", "load", ["image"]], ["skip_current", True, ["expect_version"]]],
)

# The options that only load takes.
LOAD_ONLY = ("image", "expect_version", "parallel", "retries")

# A line that ktu-fleet writes for a target that failed: "ktu-fleet: MAC: cause".
FAILURE_LINE = re.compile(r"^ktu-fleet: ([0-9a-f]{2}(?:-[0-9a-f]{2}){5}): ", re.MULTILINE)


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
    if command == "status" and params.get("log") is not None:
        found.append("log is not for command=status: status changes nothing")
    # Here, not in CONSTRAINTS: there, all's default false would count as given.
    if params.get("macs") is not None and params.get("all"):
        found.append("macs and all are mutually exclusive")
    elif params.get("macs") is None and not params.get("all"):
        found.append("one of macs and all is required")
    elif params.get("macs") is not None and not params["macs"]:
        found.append("macs names no receiver: name one, or give all")
    parallel = params.get("parallel")
    if parallel is not None and not 1 <= parallel <= 32:
        found.append(f"parallel must be from 1 to 32, not {parallel}")
    retries = params.get("retries")
    if retries is not None and not 0 <= retries <= 5:
        found.append(f"retries must be from 0 to 5, not {retries}")
    return found


def command_line(executable, params, check_mode, knows_parallel):
    """ktu-fleet's arguments for the task's parameters."""
    command = params["command"]
    argv = [executable, command]
    if command == "load":
        argv.append(params["image"])
    if params.get("all"):
        argv.append("--all")
    else:
        argv += ["--mac", ",".join(params["macs"])]
    if params.get("expect_version") is not None:
        argv += ["--expect-version", params["expect_version"]]
    if params.get("skip_current"):
        argv.append("--skip-current")
    if params.get("parallel") is not None and knows_parallel:
        argv += ["--parallel", str(params["parallel"])]
    if params.get("retries") is not None:
        argv += ["--retries", str(params["retries"])]
    for name in ("listen", "timeout", "log"):
        if params.get(name) is not None:
            argv += [f"--{name}", str(params[name])]
    if command in ("erase", "eraseconfig"):
        argv.append("--yes")
    if check_mode and command != "status":
        argv.append("--dry-run")
    argv.append("--json")
    return argv


def read_output(stdout):
    """ktu-fleet's JSON Lines as (records, summary); lines that are no JSON
    object are left out."""
    records = []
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
    return records, summary


def would_change(params, record):
    """In check mode: whether a real run would send this target anything."""
    if params["command"] == "status" or not record.get("ok"):
        return False
    return not (params.get("skip_current") and
                record.get("application_before") == params.get("expect_version"))


def outcome(params, check_mode, rc, stdout, stderr):
    """The task's result from how ktu-fleet ended: (failed, result)."""
    records, summary = read_output(stdout)
    if check_mode:
        changed = any(would_change(params, record) for record in records)
    else:
        changed = any(record.get("changed") for record in records)
    failed_targets = [record["mac"] for record in records
                      if record.get("type") == "result" and not record.get("ok")]
    # status writes no object for a receiver it did not hear: its line does.
    for mac in FAILURE_LINE.findall(stderr):
        if mac not in failed_targets:
            failed_targets.append(mac)
    result = dict(changed=changed, records=records, summary=summary, rc=rc, stderr=stderr,
                  failed_targets=failed_targets)
    if rc == 0:
        return False, result
    causes = [line[len("ktu-fleet: "):] for line in stderr.splitlines()
              if line.startswith("ktu-fleet: ")]
    message = f"ktu-fleet ended with status {rc}"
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
    if failed:
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
