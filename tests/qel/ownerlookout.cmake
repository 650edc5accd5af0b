# The look falls back to the socket table and reads it within a bound, in a
# network of its own.
set_property(TEST qel_ownerlookout_test APPEND PROPERTY ENVIRONMENT TAV_OWN_NETWORK=1)
