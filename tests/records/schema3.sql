-- A record store as the program of schema 3 made and filled it: its three
-- steps as they shipped, then rows of every shape that schema holds (one
-- kept before the device and the kind were, a provisioning, a calibration).
CREATE TABLE kd7263_schema (version INTEGER NOT NULL);
INSERT INTO kd7263_schema (version) VALUES (3);
CREATE TABLE records ( uuid TEXT PRIMARY KEY, time TEXT NOT NULL, host TEXT NOT NULL, operator TEXT NOT NULL, version TEXT NOT NULL, port TEXT NOT NULL, rate INTEGER NOT NULL, module_id INTEGER, settings_before TEXT NOT NULL, settings_after TEXT NOT NULL, readings TEXT NOT NULL, checks TEXT NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL);
CREATE INDEX records_time ON records (time);
CREATE INDEX records_module ON records (module_id, time);
ALTER TABLE records ADD COLUMN device TEXT;
ALTER TABLE records ADD COLUMN station INTEGER;
ALTER TABLE records ADD COLUMN parity TEXT;
ALTER TABLE records ADD COLUMN stop_bits INTEGER;
ALTER TABLE records ADD COLUMN data_bits INTEGER;
ALTER TABLE records ADD COLUMN kind TEXT;
ALTER TABLE records ADD COLUMN calibration TEXT;
CREATE INDEX records_kind ON records (kind, time);
INSERT INTO records (uuid, time, host, operator, version, port, rate, module_id, settings_before, settings_after, readings, checks, result, reason) VALUES ('0b6a3c52-8d1e-4f57-9a43-2f1d6e0c7a01', '2026-11-30T09:15:02.118Z', 'bench-2', 'Mei', '0.9', 'COM1 (/dev/ttyUSB0)', 9600, 4711, '{"station":1}', '{"station":7}', '{"temperature":{"1":25.1}}', '[{"expected":"25.0 ± 0.5","measured":25.1,"name":"temperature CH1","pass":true}]', 'pass', '');
INSERT INTO records (uuid, time, host, operator, version, port, rate, module_id, settings_before, settings_after, readings, checks, result, reason, device, station, parity, stop_bits, data_bits, kind, calibration) VALUES ('5d2f8e61-0c3b-4a9e-b7d4-8e6f1a2b3c02', '2026-12-14T14:02:40.500Z', 'bench-2', 'Jun', '1.0', 'COM3', 19200, 812, '{"station":1}', '{"station":3}', '{}', '[]', 'fail', 'temperature CH2 out of range', '/dev/ttyUSB2', 3, 'none', 1, 8, 'provisioning', NULL);
INSERT INTO records (uuid, time, host, operator, version, port, rate, module_id, settings_before, settings_after, readings, checks, result, reason, device, station, parity, stop_bits, data_bits, kind, calibration) VALUES ('9e4c1b7a-3f2d-4e8b-a6c5-1d0e9f8a7b03', '2027-01-02T10:30:00.000Z', 'bench-1', 'Mei', '1.1', 'COM1', 9600, 812, '{}', '{}', '{}', '[]', 'pass', '', '/dev/ttyUSB0', 3, 'even', 1, 8, 'calibration', '{"channels":[{"channel":1,"result":"pass"}],"reference_standard":{"certificate":"C-2291","due":"2027-06-30","name":"PT100 probe 7"},"tolerance":0.1}');
