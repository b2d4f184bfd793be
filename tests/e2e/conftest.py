import pytest

from kestrix import Host, compile_locales


@pytest.fixture
def host(tmp_path):
    return Host(tmp_path / "host")


@pytest.fixture(scope="session")
def locpath(tmp_path_factory):
    """Where the locales that the machine need not have are compiled."""
    return compile_locales(tmp_path_factory.mktemp("locales"))
