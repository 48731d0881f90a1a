"""The install refuses a Python that is not Debian's, naming the one to use."""
import subprocess
import sys


def run_setup(top, base_prefix):
    code = ("import runpy, sys; sys.base_prefix = %r; sys.argv = ['setup.py', '--version']; "
            "runpy.run_path('setup.py', run_name='__main__')" % base_prefix)
    return subprocess.run([sys.executable, "-c", code], cwd=top / "python", capture_output=True,
                          text=True)


def test_a_python_that_is_not_debians_is_refused_naming_usr_bin_python3(top):
    done = run_setup(top, "/root/.pyenv/versions/3.12.1")
    assert done.returncode != 0
    assert "is not Debian's" in done.stderr and "/usr/bin/python3 -m venv" in done.stderr


def test_debians_python_goes_on(top):
    done = run_setup(top, "/usr")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().splitlines()[-1][0].isdigit()  # the version
