/*
 * Embeds a JSON Schema (draft 2020-12) as compile-time text and hands it out through one accessor;
 * nothing here parses it or validates with it. Definitions refer to each other by "#/$defs/..."
 * paths, so renaming one means changing each "$ref" to it. An aggregate's "kind" picks the shape
 * of its "data" through if/then branches: "term" leads to termData, for example. A new kind needs
 * both an enum entry and a branch, since without the branch any object passes as "data". Fields
 * that allow null but are listed as required must still be present, with null written out.
 */
#include "vardle_domain/contract_schema_text.h"

namespace vardle::contract_schema {

namespace {

// The definitions from `marks` to `aggregate` describe aggregates; those from
// `snapshotPayload` to `pack` describe the stored records around them. The
// top-level "oneOf" only documents the six record kinds: validation always
// names one definition.
constexpr std::string_view kSchemaText = R"schema({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "urn:vardle:contracts:v1",
  "$comment": "Contract examples. Semantic checks and unknown-feature handling are mandatory in addition to schema validation.",
  "$defs": {
    "marks": {
      "type": "object",
      "properties": {
        "bold": {
          "type": "boolean"
        },
        "italic": {
          "type": "boolean"
        },
        "underline": {
          "type": "boolean"
        },
        "strike": {
          "type": "boolean"
        },
        "inline_code": {
          "type": "boolean"
        },
        "highlight": {
          "type": "string"
        }
      },
      "required": [],
      "additionalProperties": false
    },
    "textRun": {
      "type": "object",
      "properties": {
        "kind": {
          "const": "text"
        },
        "text": {
          "type": "string"
        },
        "marks": {
          "$ref": "#/$defs/marks"
        }
      },
      "required": [
        "kind",
        "text",
        "marks"
      ],
      "additionalProperties": false
    },
    "referenceRun": {
      "type": "object",
      "properties": {
        "kind": {
          "const": "reference"
        },
        "id": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "targetId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "targetKind": {
          "type": "string"
        },
        "vaultId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "labelMode": {
          "enum": [
            "automatic",
            "custom"
          ]
        },
        "label": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ]
        },
        "fallbackLabel": {
          "type": "string"
        },
        "marks": {
          "$ref": "#/$defs/marks"
        }
      },
      "required": [
        "kind",
        "id",
        "targetId",
        "targetKind",
        "vaultId",
        "labelMode",
        "label",
        "fallbackLabel",
        "marks"
      ],
      "additionalProperties": false
    },
    "externalRun": {
      "type": "object",
      "properties": {
        "kind": {
          "const": "external_link"
        },
        "text": {
          "type": "string"
        },
        "url": {
          "type": "string"
        },
        "marks": {
          "$ref": "#/$defs/marks"
        }
      },
      "required": [
        "kind",
        "text",
        "url",
        "marks"
      ],
      "additionalProperties": false
    },
    "run": {
      "oneOf": [
        {
          "$ref": "#/$defs/textRun"
        },
        {
          "$ref": "#/$defs/referenceRun"
        },
        {
          "$ref": "#/$defs/externalRun"
        }
      ]
    },
    "due": {
      "oneOf": [
        {
          "type": "object",
          "properties": {
            "kind": {
              "const": "date"
            },
            "date": {
              "type": "string",
              "format": "date"
            },
            "timeZone": {
              "type": "string"
            }
          },
          "required": [
            "kind",
            "date",
            "timeZone"
          ],
          "additionalProperties": false
        },
        {
          "type": "object",
          "properties": {
            "kind": {
              "const": "instant"
            },
            "at": {
              "type": "string",
              "format": "date-time",
              "pattern": "Z$"
            },
            "timeZone": {
              "type": "string"
            }
          },
          "required": [
            "kind",
            "at",
            "timeZone"
          ],
          "additionalProperties": false
        }
      ]
    },
    "meetingWhen": {
      "oneOf": [
        {
          "type": "object",
          "properties": {
            "kind": {
              "const": "date"
            },
            "date": {
              "type": "string",
              "format": "date"
            },
            "timeZone": {
              "type": "string"
            }
          },
          "required": [
            "kind",
            "date",
            "timeZone"
          ],
          "additionalProperties": false
        },
        {
          "type": "object",
          "properties": {
            "kind": {
              "const": "timed"
            },
            "startsAt": {
              "type": "string",
              "format": "date-time",
              "pattern": "Z$"
            },
            "endsAt": {
              "anyOf": [
                {
                  "type": "string",
                  "format": "date-time",
                  "pattern": "Z$"
                },
                {
                  "type": "null"
                }
              ]
            },
            "timeZone": {
              "type": "string"
            }
          },
          "required": [
            "kind",
            "startsAt",
            "endsAt",
            "timeZone"
          ],
          "additionalProperties": false
        }
      ]
    },
    "meeting": {
      "type": "object",
      "properties": {
        "when": {
          "anyOf": [
            {
              "$ref": "#/$defs/meetingWhen"
            },
            {
              "type": "null"
            }
          ]
        },
        "participantIds": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        },
        "location": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ]
        },
        "url": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ]
        }
      },
      "required": [
        "when",
        "participantIds",
        "location",
        "url"
      ],
      "additionalProperties": false
    },
    "reminder": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "at": {
          "type": "string",
          "format": "date-time",
          "pattern": "Z$"
        },
        "enabled": {
          "type": "boolean"
        }
      },
      "required": [
        "id",
        "at",
        "enabled"
      ],
      "additionalProperties": false
    },
    "recurrence": {
      "type": "object",
      "properties": {
        "seriesId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "occurrenceIndex": {
          "type": "integer",
          "minimum": 0
        },
        "anchorIndex": {
          "type": "integer",
          "minimum": 0
        },
        "frequency": {
          "enum": [
            "daily",
            "weekly",
            "monthly"
          ]
        },
        "interval": {
          "type": "integer",
          "minimum": 1
        },
        "anchorDate": {
          "type": "string",
          "format": "date"
        },
        "timeZone": {
          "type": "string"
        },
        "enabled": {
          "type": "boolean"
        }
      },
      "required": [
        "seriesId",
        "occurrenceIndex",
        "frequency",
        "interval",
        "anchorDate",
        "timeZone",
        "enabled"
      ],
      "additionalProperties": false
    },
    "task": {
      "type": "object",
      "properties": {
        "status": {
          "enum": [
            "todo",
            "in_progress",
            "blocked",
            "done",
            "cancelled"
          ]
        },
        "priority": {
          "enum": [
            "none",
            "low",
            "normal",
            "high"
          ]
        },
        "plannedDate": {
          "anyOf": [
            {
              "type": "string",
              "format": "date"
            },
            {
              "type": "null"
            }
          ]
        },
        "due": {
          "anyOf": [
            {
              "$ref": "#/$defs/due"
            },
            {
              "type": "null"
            }
          ]
        },
        "assigneeIds": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        },
        "completedAt": {
          "anyOf": [
            {
              "type": "string",
              "format": "date-time",
              "pattern": "Z$"
            },
            {
              "type": "null"
            }
          ]
        },
        "reminders": {
          "type": "array",
          "items": {
            "$ref": "#/$defs/reminder"
          }
        },
        "recurrence": {
          "anyOf": [
            {
              "$ref": "#/$defs/recurrence"
            },
            {
              "type": "null"
            }
          ]
        }
      },
      "required": [
        "status",
        "priority",
        "plannedDate",
        "due",
        "assigneeIds",
        "completedAt",
        "reminders",
        "recurrence"
      ],
      "additionalProperties": false
    },
    "block": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "type": {
          "type": "string"
        },
        "attrs": {
          "type": "object",
          "additionalProperties": true
        },
        "runs": {
          "type": "array",
          "items": {
            "$ref": "#/$defs/run"
          }
        },
        "children": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        },
        "extensions": {
          "type": "object",
          "additionalProperties": true
        }
      },
      "required": [
        "id",
        "type",
        "attrs",
        "runs",
        "children",
        "extensions"
      ],
      "additionalProperties": false,
      "allOf": [
        {
          "if": {
            "properties": {
              "type": {
                "const": "task"
              }
            }
          },
          "then": {
            "properties": {
              "attrs": {
                "type": "object",
                "properties": {
                  "task": {
                    "$ref": "#/$defs/task"
                  }
                },
                "required": [
                  "task"
                ],
                "additionalProperties": true
              }
            }
          }
        },
        {
          "if": {
            "properties": {
              "type": {
                "const": "heading"
              }
            }
          },
          "then": {
            "properties": {
              "attrs": {
                "type": "object",
                "properties": {
                  "level": {
                    "type": "integer",
                    "minimum": 1,
                    "maximum": 3
                  }
                },
                "required": [
                  "level"
                ],
                "additionalProperties": true
              }
            }
          }
        }
      ]
    },
    "blockMap": {
      "type": "object",
      "propertyNames": {
        "type": "string",
        "format": "uuid",
        "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
      },
      "additionalProperties": {
        "$ref": "#/$defs/block"
      }
    },
    "relation": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "kind": {
          "enum": [
            "derived_from",
            "supersedes",
            "relates_to"
          ]
        },
        "targetId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "targetKind": {
          "type": "string"
        }
      },
      "required": [
        "id",
        "kind",
        "targetId",
        "targetKind"
      ],
      "additionalProperties": false
    },
    "documentData": {
      "type": "object",
      "properties": {
        "title": {
          "type": "string"
        },
        "documentType": {
          "type": "string"
        },
        "primaryProjectId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "projectIds": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        },
        "topicIds": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        },
        "tags": {
          "type": "array",
          "items": {
            "type": "string"
          },
          "uniqueItems": true
        },
        "parentDocumentId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "meeting": {
          "anyOf": [
            {
              "$ref": "#/$defs/meeting"
            },
            {
              "type": "null"
            }
          ]
        },
        "relations": {
          "type": "array",
          "items": {
            "$ref": "#/$defs/relation"
          }
        },
        "rootBlockIds": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        },
        "blocksById": {
          "$ref": "#/$defs/blockMap"
        }
      },
      "required": [
        "title",
        "documentType",
        "primaryProjectId",
        "projectIds",
        "topicIds",
        "tags",
        "parentDocumentId",
        "meeting",
        "relations",
        "rootBlockIds",
        "blocksById"
      ],
      "additionalProperties": false
    },
    "scope": {
      "type": "object",
      "properties": {
        "projectIds": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        },
        "topicIds": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        }
      },
      "required": [
        "projectIds",
        "topicIds"
      ],
      "additionalProperties": false
    },
    "expansion": {
      "type": "object",
      "properties": {
        "trigger": {
          "type": "string"
        },
        "enabled": {
          "type": "boolean"
        },
        "insertAsReference": {
          "type": "boolean"
        }
      },
      "required": [
        "trigger",
        "enabled",
        "insertAsReference"
      ],
      "additionalProperties": false
    },
    "alias": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "text": {
          "type": "string"
        },
        "matchPolicy": {
          "enum": [
            "exact",
            "folded"
          ]
        },
        "scope": {
          "anyOf": [
            {
              "$ref": "#/$defs/scope"
            },
            {
              "type": "null"
            }
          ]
        },
        "expansion": {
          "anyOf": [
            {
              "$ref": "#/$defs/expansion"
            },
            {
              "type": "null"
            }
          ]
        }
      },
      "required": [
        "id",
        "text",
        "matchPolicy",
        "scope",
        "expansion"
      ],
      "additionalProperties": false
    },
    "termData": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string"
        },
        "description": {
          "type": "string"
        },
        "definitionDocumentId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "scope": {
          "$ref": "#/$defs/scope"
        },
        "aliases": {
          "type": "array",
          "items": {
            "$ref": "#/$defs/alias"
          }
        }
      },
      "required": [
        "name",
        "description",
        "definitionDocumentId",
        "scope",
        "aliases"
      ],
      "additionalProperties": false
    },
    "personData": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string"
        },
        "role": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ]
        },
        "team": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ]
        },
        "email": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ]
        },
        "descriptionDocumentId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "archived": {
          "type": "boolean"
        }
      },
      "required": [
        "name",
        "role",
        "team",
        "email",
        "descriptionDocumentId",
        "archived"
      ],
      "additionalProperties": false
    },
    "projectData": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string"
        },
        "description": {
          "type": "string"
        },
        "iconId": {
          "type": "string"
        },
        "colorToken": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ]
        },
        "descriptionDocumentId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "archived": {
          "type": "boolean"
        }
      },
      "required": [
        "name",
        "description",
        "iconId",
        "colorToken",
        "descriptionDocumentId",
        "archived"
      ],
      "additionalProperties": false
    },
    "topicData": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string"
        },
        "description": {
          "type": "string"
        },
        "iconId": {
          "type": "string"
        },
        "colorToken": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ]
        },
        "parentTopicId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "descriptionDocumentId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "archived": {
          "type": "boolean"
        }
      },
      "required": [
        "name",
        "description",
        "iconId",
        "colorToken",
        "parentTopicId",
        "descriptionDocumentId",
        "archived"
      ],
      "additionalProperties": false
    },
    "workspaceSettingsData": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string"
        },
        "timeZone": {
          "type": "string"
        },
        "locale": {
          "type": "string"
        },
        "selfPersonId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "taskInboxDocumentId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "defaultTemplateIds": {
          "type": "object",
          "additionalProperties": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          }
        }
      },
      "required": [
        "name",
        "timeZone",
        "locale",
        "selfPersonId",
        "taskInboxDocumentId",
        "defaultTemplateIds"
      ],
      "additionalProperties": false
    },
    "redirectData": {
      "type": "object",
      "properties": {
        "fromId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "toId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "reason": {
          "enum": [
            "merge_blocks",
            "merge_entities",
            "identity_migration"
          ]
        }
      },
      "required": [
        "fromId",
        "toId",
        "reason"
      ],
      "additionalProperties": false
    },
    "documentTypeData": {
      "type": "object",
      "properties": {
        "key": {
          "type": "string"
        },
        "name": {
          "type": "string"
        },
        "iconId": {
          "type": "string"
        },
        "colorToken": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ]
        },
        "baseType": {
          "enum": [
            "note",
            "knowledge",
            "meeting",
            "decision"
          ]
        },
        "templateId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        }
      },
      "required": [
        "key",
        "name",
        "iconId",
        "colorToken",
        "baseType",
        "templateId"
      ],
      "additionalProperties": false
    },
    "templateData": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string"
        },
        "baseType": {
          "type": "string"
        },
        "blueprint": {
          "$ref": "#/$defs/documentData"
        },
        "placeholders": {
          "type": "array",
          "items": {
            "type": "object",
            "additionalProperties": true
          }
        }
      },
      "required": [
        "name",
        "baseType",
        "blueprint",
        "placeholders"
      ],
      "additionalProperties": false
    },
    "queryNode": {
      "oneOf": [
        {
          "type": "object",
          "properties": {
            "kind": {
              "enum": [
                "all",
                "any"
              ]
            },
            "children": {
              "type": "array",
              "items": {
                "$ref": "#/$defs/queryNode"
              }
            }
          },
          "required": [
            "kind",
            "children"
          ],
          "additionalProperties": false
        },
        {
          "type": "object",
          "properties": {
            "kind": {
              "const": "text"
            },
            "text": {
              "type": "string"
            },
            "mode": {
              "enum": [
                "literal",
                "expanded"
              ]
            }
          },
          "required": [
            "kind",
            "text",
            "mode"
          ],
          "additionalProperties": false
        },
        {
          "type": "object",
          "properties": {
            "kind": {
              "const": "filter"
            },
            "field": {
              "type": "string"
            },
            "operator": {
              "enum": [
                "eq",
                "in",
                "before",
                "after",
                "between",
                "contains",
                "is_null"
              ]
            },
            "value": {}
          },
          "required": [
            "kind",
            "field",
            "operator",
            "value"
          ],
          "additionalProperties": false
        }
      ]
    },
    "savedViewData": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string"
        },
        "query": {
          "$ref": "#/$defs/queryNode"
        },
        "sort": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "field": {
                "type": "string"
              },
              "direction": {
                "enum": [
                  "asc",
                  "desc"
                ]
              }
            },
            "required": [
              "field",
              "direction"
            ],
            "additionalProperties": false
          }
        },
        "columns": {
          "type": "array",
          "items": {
            "type": "string"
          },
          "uniqueItems": true
        }
      },
      "required": [
        "name",
        "query",
        "sort",
        "columns"
      ],
      "additionalProperties": false
    },
    "aggregate": {
      "type": "object",
      "properties": {
        "id": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "kind": {
          "enum": [
            "document",
            "person",
            "project",
            "topic",
            "term",
            "workspace_settings",
            "link_redirect",
            "document_type",
            "template",
            "saved_view"
          ]
        },
        "schemaVersion": {
          "const": 1
        },
        "createdAt": {
          "type": "string",
          "format": "date-time",
          "pattern": "Z$"
        },
        "updatedAt": {
          "type": "string",
          "format": "date-time",
          "pattern": "Z$"
        },
        "deletedAt": {
          "anyOf": [
            {
              "type": "string",
              "format": "date-time",
              "pattern": "Z$"
            },
            {
              "type": "null"
            }
          ]
        },
        "data": {
          "type": "object",
          "additionalProperties": true
        },
        "extensions": {
          "type": "object",
          "additionalProperties": true
        }
      },
      "required": [
        "id",
        "kind",
        "schemaVersion",
        "createdAt",
        "updatedAt",
        "deletedAt",
        "data",
        "extensions"
      ],
      "additionalProperties": false,
      "allOf": [
        {
          "if": {
            "properties": {
              "kind": {
                "const": "document"
              }
            }
          },
          "then": {
            "properties": {
              "data": {
                "$ref": "#/$defs/documentData"
              }
            }
          }
        },
        {
          "if": {
            "properties": {
              "kind": {
                "const": "person"
              }
            }
          },
          "then": {
            "properties": {
              "data": {
                "$ref": "#/$defs/personData"
              }
            }
          }
        },
        {
          "if": {
            "properties": {
              "kind": {
                "const": "project"
              }
            }
          },
          "then": {
            "properties": {
              "data": {
                "$ref": "#/$defs/projectData"
              }
            }
          }
        },
        {
          "if": {
            "properties": {
              "kind": {
                "const": "topic"
              }
            }
          },
          "then": {
            "properties": {
              "data": {
                "$ref": "#/$defs/topicData"
              }
            }
          }
        },
        {
          "if": {
            "properties": {
              "kind": {
                "const": "term"
              }
            }
          },
          "then": {
            "properties": {
              "data": {
                "$ref": "#/$defs/termData"
              }
            }
          }
        },
        {
          "if": {
            "properties": {
              "kind": {
                "const": "workspace_settings"
              }
            }
          },
          "then": {
            "properties": {
              "data": {
                "$ref": "#/$defs/workspaceSettingsData"
              }
            }
          }
        },
        {
          "if": {
            "properties": {
              "kind": {
                "const": "link_redirect"
              }
            }
          },
          "then": {
            "properties": {
              "data": {
                "$ref": "#/$defs/redirectData"
              }
            }
          }
        },
        {
          "if": {
            "properties": {
              "kind": {
                "const": "document_type"
              }
            }
          },
          "then": {
            "properties": {
              "data": {
                "$ref": "#/$defs/documentTypeData"
              }
            }
          }
        },
        {
          "if": {
            "properties": {
              "kind": {
                "const": "template"
              }
            }
          },
          "then": {
            "properties": {
              "data": {
                "$ref": "#/$defs/templateData"
              }
            }
          }
        },
        {
          "if": {
            "properties": {
              "kind": {
                "const": "saved_view"
              }
            }
          },
          "then": {
            "properties": {
              "data": {
                "$ref": "#/$defs/savedViewData"
              }
            }
          }
        }
      ]
    },
    "snapshotPayload": {
      "type": "object",
      "properties": {
        "kind": {
          "const": "snapshot"
        },
        "state": {
          "$ref": "#/$defs/aggregate"
        }
      },
      "required": [
        "kind",
        "state"
      ],
      "additionalProperties": false
    },
    "deltaPayload": {
      "type": "object",
      "properties": {
        "kind": {
          "const": "document_delta"
        },
        "baseRevisionHash": {
          "type": "string",
          "pattern": "^[a-f0-9]{64}$"
        },
        "headerSet": {
          "type": "object",
          "properties": {
            "updatedAt": {
              "type": "string",
              "format": "date-time",
              "pattern": "Z$"
            },
            "deletedAt": {
              "anyOf": [
                {
                  "type": "string",
                  "format": "date-time",
                  "pattern": "Z$"
                },
                {
                  "type": "null"
                }
              ]
            }
          },
          "required": [],
          "additionalProperties": false
        },
        "dataSet": {
          "type": "object",
          "additionalProperties": true
        },
        "dataUnset": {
          "type": "array",
          "items": {
            "type": "string"
          },
          "uniqueItems": true
        },
        "upsertBlocks": {
          "$ref": "#/$defs/blockMap"
        },
        "deleteBlockIds": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        },
        "rootBlockIds": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        }
      },
      "required": [
        "kind",
        "baseRevisionHash",
        "headerSet",
        "dataSet",
        "dataUnset",
        "upsertBlocks",
        "deleteBlockIds"
      ],
      "additionalProperties": false
    },
    "author": {
      "oneOf": [
        {
          "type": "object",
          "properties": {
            "kind": {
              "const": "replica"
            },
            "replicaId": {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            }
          },
          "required": [
            "kind",
            "replicaId"
          ],
          "additionalProperties": false
        },
        {
          "type": "object",
          "properties": {
            "kind": {
              "const": "algorithm"
            },
            "algorithmId": {
              "type": "string"
            }
          },
          "required": [
            "kind",
            "algorithmId"
          ],
          "additionalProperties": false
        }
      ]
    },
    "revision": {
      "type": "object",
      "properties": {
        "formatVersion": {
          "const": 1
        },
        "objectId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "parents": {
          "type": "array",
          "items": {
            "type": "string",
            "pattern": "^[a-f0-9]{64}$"
          },
          "uniqueItems": true
        },
        "author": {
          "$ref": "#/$defs/author"
        },
        "authoredAt": {
          "type": "string",
          "format": "date-time",
          "pattern": "Z$"
        },
        "requiredFeatures": {
          "type": "array",
          "items": {
            "type": "string"
          },
          "uniqueItems": true
        },
        "stateHash": {
          "type": "string",
          "pattern": "^[a-f0-9]{64}$"
        },
        "payload": {
          "oneOf": [
            {
              "$ref": "#/$defs/snapshotPayload"
            },
            {
              "$ref": "#/$defs/deltaPayload"
            }
          ]
        },
        "revisionHash": {
          "type": "string",
          "pattern": "^[a-f0-9]{64}$"
        }
      },
      "required": [
        "formatVersion",
        "objectId",
        "parents",
        "author",
        "authoredAt",
        "requiredFeatures",
        "stateHash",
        "payload",
        "revisionHash"
      ],
      "additionalProperties": false
    },
    "operation": {
      "type": "object",
      "properties": {
        "kind": {
          "type": "string"
        },
        "affectedBlockIds": {
          "type": "array",
          "items": {
            "type": "string",
            "format": "uuid",
            "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
          },
          "uniqueItems": true
        },
        "sourceDocumentId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "targetDocumentId": {
          "anyOf": [
            {
              "type": "string",
              "format": "uuid",
              "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
            },
            {
              "type": "null"
            }
          ]
        }
      },
      "required": [
        "kind",
        "affectedBlockIds",
        "sourceDocumentId",
        "targetDocumentId"
      ],
      "additionalProperties": false
    },
    "transaction": {
      "type": "object",
      "properties": {
        "formatId": {
          "const": "vardle/transaction"
        },
        "formatVersion": {
          "const": 1
        },
        "vaultId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "transactionId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "requiredFeatures": {
          "type": "array",
          "items": {
            "type": "string"
          },
          "uniqueItems": true
        },
        "revisions": {
          "type": "array",
          "items": {
            "$ref": "#/$defs/revision"
          },
          "minItems": 1
        },
        "operation": {
          "$ref": "#/$defs/operation"
        },
        "transactionHash": {
          "type": "string",
          "pattern": "^[a-f0-9]{64}$"
        }
      },
      "required": [
        "formatId",
        "formatVersion",
        "vaultId",
        "transactionId",
        "requiredFeatures",
        "revisions",
        "operation",
        "transactionHash"
      ],
      "additionalProperties": false
    },
    "materialized": {
      "type": "object",
      "properties": {
        "formatId": {
          "const": "vardle/materialized"
        },
        "formatVersion": {
          "const": 1
        },
        "vaultId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "objectId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "headRevisionHashes": {
          "type": "array",
          "items": {
            "type": "string",
            "pattern": "^[a-f0-9]{64}$"
          },
          "uniqueItems": true,
          "minItems": 1
        },
        "status": {
          "enum": [
            "clean",
            "conflicted"
          ]
        },
        "displayRevisionHash": {
          "anyOf": [
            {
              "type": "string",
              "pattern": "^[a-f0-9]{64}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "stateHash": {
          "anyOf": [
            {
              "type": "string",
              "pattern": "^[a-f0-9]{64}$"
            },
            {
              "type": "null"
            }
          ]
        },
        "state": {
          "anyOf": [
            {
              "$ref": "#/$defs/aggregate"
            },
            {
              "type": "null"
            }
          ]
        }
      },
      "required": [
        "formatId",
        "formatVersion",
        "vaultId",
        "objectId",
        "headRevisionHashes",
        "status",
        "displayRevisionHash",
        "stateHash",
        "state"
      ],
      "additionalProperties": false
    },
    "vault": {
      "type": "object",
      "properties": {
        "formatId": {
          "const": "vardle/vault"
        },
        "formatVersion": {
          "const": 1
        },
        "vaultId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "createdAt": {
          "type": "string",
          "format": "date-time",
          "pattern": "Z$"
        },
        "requiredFeatures": {
          "type": "array",
          "items": {
            "type": "string"
          },
          "uniqueItems": true
        },
        "genesisTransactionId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "genesisTransactionHash": {
          "type": "string",
          "pattern": "^[a-f0-9]{64}$"
        },
        "settingsObjectId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        }
      },
      "required": [
        "formatId",
        "formatVersion",
        "vaultId",
        "createdAt",
        "requiredFeatures",
        "genesisTransactionId",
        "genesisTransactionHash",
        "settingsObjectId"
      ],
      "additionalProperties": false
    },
    "packEntry": {
      "type": "object",
      "properties": {
        "transactionId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "transactionHash": {
          "type": "string",
          "pattern": "^[a-f0-9]{64}$"
        },
        "path": {
          "type": "string"
        },
        "uncompressedBytes": {
          "type": "integer",
          "minimum": 0
        }
      },
      "required": [
        "transactionId",
        "transactionHash",
        "path",
        "uncompressedBytes"
      ],
      "additionalProperties": false
    },
    "pack": {
      "type": "object",
      "properties": {
        "formatId": {
          "const": "vardle/revision-pack"
        },
        "formatVersion": {
          "const": 1
        },
        "vaultId": {
          "type": "string",
          "format": "uuid",
          "pattern": "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
        },
        "entries": {
          "type": "array",
          "items": {
            "$ref": "#/$defs/packEntry"
          }
        }
      },
      "required": [
        "formatId",
        "formatVersion",
        "vaultId",
        "entries"
      ],
      "additionalProperties": false
    }
  },
  "oneOf": [
    {
      "$ref": "#/$defs/aggregate"
    },
    {
      "$ref": "#/$defs/revision"
    },
    {
      "$ref": "#/$defs/transaction"
    },
    {
      "$ref": "#/$defs/materialized"
    },
    {
      "$ref": "#/$defs/vault"
    },
    {
      "$ref": "#/$defs/pack"
    }
  ]
}
)schema";

}  // namespace

// Returns a view, not a copy: it points into a string literal with static storage, so it stays
// valid for the whole program run, needs no freeing and gives the same text on each call. Copying
// the view allocates nothing, which is why noexcept holds. The constant has internal linkage, so
// other source files reach the text through this function. The raw literal keeps quotes and line
// breaks exactly as typed; the text starts at the opening brace and ends with the newline after
// the last one. Comments can't be added inside it, because they would become part of the JSON and
// break parsing.
std::string_view embeddedSchemaText() noexcept { return kSchemaText; }

}  // namespace vardle::contract_schema
