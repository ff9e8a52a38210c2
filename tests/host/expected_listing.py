"""Prints a simulator's tasks as examples/c/list_tasks prints them, read over
the Web API directly so the library under test plays no part in the answer.

    expected_listing.py PORT ACCOUNT   (password in $SYNODS_PASSWORD)
"""
import json
import os
import sys
import urllib.parse
import urllib.request


def call(port, path, body=None, sid=None):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path),
                                     urllib.parse.urlencode(body).encode() if body else None)
    if sid:
        # A session request names its session in the query and in the cookie.
        request.add_header("Cookie", "id=" + sid)
    with urllib.request.urlopen(request, timeout=30) as reply:
        envelope = json.load(reply)
    if envelope.get("success") is not True:
        sys.exit("simulator refused %s: %s" % (path, envelope))
    return envelope.get("data")


def main():
    port, account = int(sys.argv[1]), sys.argv[2]
    login = call(port, "/webapi/entry.cgi", {
        "api": "SYNO.API.Auth", "version": "3", "method": "login", "account": account,
        "passwd": os.environ["SYNODS_PASSWORD"], "session": "DownloadStation", "format": "sid"})
    listing = call(port, "/webapi/DownloadStation/task.cgi?api=SYNO.DownloadStation.Task"
                         "&version=1&method=list&additional=detail,transfer&_sid="
                         + login["sid"], sid=login["sid"])
    for task in listing["tasks"]:
        # The JSON spelling of each text, as the C host prints it.
        texts = [json.dumps(task[k], ensure_ascii=False)[1:-1] for k in ("id", "status", "title")]
        print("\t".join(texts))


if __name__ == "__main__":
    main()
