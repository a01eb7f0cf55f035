// The connection registry (placeholder until the client lands).
