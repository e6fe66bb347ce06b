#!/usr/bin/env python3
"""The layering check over small trees: each case is one include that must pass or fail."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")

# Headers every case's tree has, one per module the cases name.
HEADERS = {
    "tressavo-common/include/tressavo/common/uuid.hpp": "",
    "tressavo-client-core/model/include/tressavo/core/model/event_kind.hpp": "",
    "tressavo-client-core/model/include/tressavo/core/model/errors.hpp": "",
    "tressavo-client-core/views/render/include/tressavo/core/views/sidebar.hpp": "",
    "tressavo-client-core/views/state/include/tressavo/core/views/state_views.hpp": "",
    "tressavo-client-core/views/manager/include/tressavo/core/views/manager_views.hpp": "",
    "tressavo-client-core/engine/include/tressavo/core/engine/engine.hpp": "",
    "tressavo-client-core/manager/include/tressavo/core/manager/manager.hpp": "",
    "tressavo-client-core/front/include/tressavo/core/front/front.hpp": "",
    "app/platform/include/tressavo/app/platform/ipc.hpp": "",
}

CASES = [
    # (file, included header, passes)
    ("tressavo-client-core/engine/src/a.cpp", "tressavo/core/views/sidebar.hpp", True),
    ("tressavo-client-core/engine/src/a.cpp", "tressavo/core/manager/manager.hpp", False),
    ("tressavo-client-core/engine/include/tressavo/core/engine/x.hpp",
     "tressavo/core/views/state_views.hpp", False),
    ("tressavo-client-core/views/render/src/a.cpp", "tressavo/core/engine/engine.hpp", False),
    ("tressavo-client-core/views/state/src/a.cpp", "tressavo/core/views/sidebar.hpp", True),
    ("tressavo-client-core/views/manager/src/a.cpp", "tressavo/core/manager/manager.hpp", True),
    ("tressavo-client-core/model/src/a.cpp", "tressavo/common/uuid.hpp", True),
    ("tressavo-common/src/a.cpp", "tressavo/core/model/errors.hpp", False),
    ("tressavo-client-core/front/src/a.cpp", "tressavo/core/manager/manager.hpp", True),
    ("tressavo-client-core/manager/src/a.cpp", "tressavo/core/front/front.hpp", False),
    ("app/shell/src/a.cpp", "tressavo/core/front/front.hpp", True),
    ("app/shell/src/a.cpp", "tressavo/core/model/event_kind.hpp", True),
    ("app/shell/src/a.cpp", "tressavo/core/manager/manager.hpp", False),
    ("app/shell/tests/a_test.cpp", "tressavo/core/manager/manager.hpp", True),
    ("app/shell/integration/a_test.cpp", "tressavo/core/manager/manager.hpp", True),
    ("app/shell/include/tressavo/app/shell/x.hpp", "tressavo/core/manager/manager.hpp", False),
    ("app/platform/tests/a_test.cpp", "tressavo/core/engine/engine.hpp", False),
    ("app/commands/src/a.cpp", "tressavo/core/model/errors.hpp", False),
    ("app/commands/src/a.cpp", "tressavo/app/platform/ipc.hpp", True),
    ("app/platform/src/a.cpp", "tressavo/core/engine/engine.hpp", False),
]


def run_case(file, header):
    with tempfile.TemporaryDirectory() as root:
        for path, text in HEADERS.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        full = os.path.join(root, file)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(f'#include <vector>\n#include "{header}"\n')
        env = dict(os.environ, TRESSAVO_LAYER_ROOT=root)
        r = subprocess.run([sys.executable, SCRIPT], env=env, capture_output=True, text=True)
        return r.returncode, r.stdout


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for file, header, passes in CASES:
            with self.subTest(file=file, header=header):
                code, out = run_case(file, header)
                self.assertEqual(code == 0, passes, out)
                if not passes:
                    self.assertIn(file, out)


if __name__ == "__main__":
    unittest.main()
