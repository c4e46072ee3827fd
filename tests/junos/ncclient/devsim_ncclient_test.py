"""The device simulator answers a standard NETCONF client (ncclient) as a device does.

Run as: devsim_ncclient_test.py DEVSIM DATA_DIR. Exits 77 (skipped) when ncclient is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from lxml import etree
    from ncclient import manager
except ImportError as e:  # the test is skipped, with the reason
    print(f"SKIP: ncclient is not installed ({e})")
    sys.exit(77)


def start(devsim, data, folder, extra):
    proc = subprocess.Popen(
        [devsim, "--listen", "127.0.0.1:0", "--data", data,
         "--host-key", os.path.join(folder, "host_ed25519"),
         "--known-hosts-out", os.path.join(folder, "known_hosts"),
         "--user", "netconf:Juniper-lab-1", "--lifetime", "120"] + extra,
        stdout=subprocess.PIPE)
    port = int(proc.stdout.readline())
    with open(os.path.join(folder, "known_hosts")) as f:
        key = f.read().split()[2]
    return proc, port, key


def find(reply, name):
    return etree.fromstring(reply.xml.encode()).xpath(f"//*[local-name()='{name}']")


def check(devsim, data, framing):
    folder = tempfile.mkdtemp(prefix="devsim-ncclient-")
    proc, port, key = start(devsim, data, folder, ["--framing", framing])
    try:
        with manager.connect(host="127.0.0.1", port=port, username="netconf",
                             password="Juniper-lab-1", hostkey_b64=key,
                             allow_agent=False, look_for_keys=False, timeout=20) as m:
            assert any("base:1.0" in c for c in m.server_capabilities), m.server_capabilities
            # ncclient's own request header: "<nc:rpc xmlns:nc=... message-id="urn:uuid:...">".
            reply = m.dispatch(etree.fromstring("<get-system-information/>"))
            assert reply.ok, reply
            host = find(reply, "host-name")
            assert host and host[0].text.strip() == "edge-fw-01", reply.xml
            config = m.get_config(source="running",
                                  filter=("subtree", "<configuration><vlans/></configuration>"))
            assert config.ok
            assert find(config, "vlan"), config.xml
            # A request the device does not know is refused with an rpc-error, as a device does.
            try:
                m.dispatch(etree.fromstring("<get-nothing/>"))
                raise AssertionError("unknown request accepted")
            except Exception as e:  # ncclient raises RPCError
                assert "syntax error" in str(e), e
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    devsim, data = sys.argv[1], sys.argv[2]
    for framing in ("1.1", "1.0"):
        check(devsim, data, framing)
        print(f"ok: ncclient against the simulator, framing {framing}")


if __name__ == "__main__":
    main()
