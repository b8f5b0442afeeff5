/*
 * Declares top_value() and includes no header of another folder.
 */
#pragma once

int top_value();
