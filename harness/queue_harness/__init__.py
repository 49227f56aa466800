"""The harness that compares and grades queue implementations through the project's drivers."""
