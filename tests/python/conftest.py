"""Fixtures shared by the Python tests."""
import pytest

import lorvane


@pytest.fixture
def engine():
    return lorvane.Engine.bare()
