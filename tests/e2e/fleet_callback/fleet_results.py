"""Writes what a playbook run did to the JSON file named by FLEET_RESULTS:
every task result of every host in order, and the recap's figures."""

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "notification"
    CALLBACK_NAME = "fleet_results"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self.results = []

    def _add(self, status, result):
        self.results.append({"host": result._host.get_name(), "task": result._task.get_name(),
                             "status": status, "result": result._result})

    def v2_runner_on_ok(self, result):
        self._add("ok", result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._add("failed", result)

    def v2_runner_on_skipped(self, result):
        self._add("skipped", result)

    def v2_runner_on_unreachable(self, result):
        self._add("unreachable", result)

    def v2_playbook_on_stats(self, stats):
        recap = {h: stats.summarize(h) for h in stats.processed}
        with open(os.environ["FLEET_RESULTS"], "w") as f:
            json.dump({"results": self.results, "stats": recap}, f, default=str)
