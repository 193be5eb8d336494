"""The example playbook of contrib/ansible on the test LAN, through the
collection ktu.fleet built and installed into the test's folder:
ansible-playbook runs inside the PC's namespace with a local connection, as
ktu-fleet does."""

import json
import os
import pathlib
import subprocess

import harness
from fleet import LOADED, FleetTestCase
from harness import PORT_LOAD_BLOCK, image

CONTRIB = pathlib.Path(__file__).resolve().parents[2] / "contrib" / "ansible"


class PlaybookTest(FleetTestCase):
    def ansible_env(self):
        """Ansible's own files in the test's folder, the collection found
        only where the test installed it, and nothing of it reaching for the
        network: no fact gathering, a fixed interpreter instead of its
        discovery."""
        home = self.lan.workdir / "ansible"
        home.mkdir(exist_ok=True)
        # A configuration of its own, so that none of the user's is read.
        (home / "ansible.cfg").write_text("[defaults]\n")
        return dict(os.environ, HOME=str(home), ANSIBLE_HOME=str(home),
                    ANSIBLE_LOCAL_TEMP=str(home / "tmp"),
                    ANSIBLE_REMOTE_TEMP=str(home / "remote"), ANSIBLE_STDOUT_CALLBACK="oneline",
                    ANSIBLE_GATHERING="explicit", ANSIBLE_NOCOLOR="1",
                    ANSIBLE_PYTHON_INTERPRETER="/usr/bin/python3",
                    ANSIBLE_RETRY_FILES_ENABLED="0", ANSIBLE_CONFIG=str(home / "ansible.cfg"),
                    ANSIBLE_COLLECTIONS_PATH=str(home / "collections"))

    def install_collection(self):
        """The collection built from contrib/ansible and installed as a
        playbook anywhere would have it, in the PC's namespace."""
        env = self.ansible_env()
        home = pathlib.Path(env["ANSIBLE_HOME"])
        for command in (["build", str(CONTRIB), "--force", "--output-path", str(home)],
                        ["install", "--offline", "--force", "-p", str(home / "collections")]):
            if command[0] == "install":
                [archive] = home.glob("ktu-fleet-*.tar.gz")
                command.append(str(archive))
            run = subprocess.run(self.lan.in_host("pc", "ansible-galaxy", "collection", *command),
                                 capture_output=True, text=True, env=env, cwd=self.lan.workdir,
                                 timeout=120)
            self.assertEqual(run.returncode, 0, run)

    def playbook(self, *options):
        """The load task's result in the playbook's run, read from the
        oneline callback's line for it."""
        extra = {"site_hosts": "localhost", "image": str(self.lan.workdir / "fw.bin"),
                 "version": LOADED, "listen": "2", "ktu_fleet": harness.FLEET}
        run = subprocess.run(self.lan.in_host("pc", "ansible-playbook", "-i", "localhost,",
                                              "-c", "local", "-e", json.dumps(extra), *options,
                                              str(CONTRIB / "site-upgrade.yml")),
                             capture_output=True, text=True, env=self.ansible_env(),
                             cwd=self.lan.workdir, timeout=120)
        self.assertEqual(run.returncode, 0, run)
        results = [json.loads(line.split(" => ", 1)[1]) for line in run.stdout.splitlines()
                   if line.startswith("localhost | ") and " => " in line]
        [load] = [result for result in results if "records" in result]
        return load

    def blocks_since(self, marks):
        _, sent = self.traffic_since(marks)
        return [d for d in sent if d.destination_port == PORT_LOAD_BLOCK]

    def test_the_playbook_upgrades_once_and_then_changes_nothing(self):
        self.start_receivers()
        data = image(2100, seed=6)
        self.write_file("fw.bin", data)
        self.install_collection()

        marks = self.marks()
        # The result shown keeps its diff only from -vvv on.
        load = self.playbook("--check", "--diff", "-vvv")
        self.assertTrue(load["changed"], load)
        self.assertIn("--dry-run", load["cmd"])
        self.assertEqual(load["cmd"][-2:], ["--", str(self.lan.workdir / "fw.bin")])
        self.assertCountEqual([d["before_header"] for d in load["diff"]],
                              [r.mac for r in self.rx])
        self.assertEqual({d["after"] for d in load["diff"]}, {LOADED + "\n"})
        self.assert_nothing_sent(marks)

        marks = self.marks()
        load = self.playbook()
        self.assertTrue(load["changed"], load)
        self.assertCountEqual([(r["mac"], r["changed"], r["application_after"])
                               for r in load["records"]],
                              [(r.mac, True, LOADED) for r in self.rx])
        self.assertTrue(self.blocks_since(marks))
        for n in (1, 2, 3):
            self.assertEqual(self.image_file(n).read_bytes(), data)

        marks = self.marks()
        load = self.playbook()
        self.assertFalse(load["changed"], load)
        self.assertEqual([r["changed"] for r in load["records"]], [False] * 3)
        self.assertEqual(load["summary"]["changed"], 0)
        self.assertEqual(self.blocks_since(marks), [])
