"""Record classes without generated code.

The package's records behave as dataclasses: a constructor taking their
fields (positionally, or by keyword only), field defaults and default
factories, field-wise ``==``, ``repr()``, ``dataclasses.fields()``,
``asdict()`` and ``replace()``, frozen variants that refuse assignment. The
``dataclasses`` module writes and compiles the source of several methods for
every class, which is most of the cost of importing the package; here the
methods are shared functions driven by each class's field table, fields live
in ``__slots__``, and the dataclass description (``__dataclass_fields__``) is
built the first time something asks for it.

:func:`make_record` turns a class whose body declares its fields
(``name: type = wire(codec, ...)``) into such a record class.
"""

from __future__ import annotations

from _thread import get_ident

__all__ = ["MISSING", "FieldSpec", "make_record", "new_record", "LazyDoc"]


class _Missing:
    __slots__ = ()

    def __repr__(self) -> str:
        return "MISSING"


MISSING = _Missing()


class _Factory:
    """Shown in signatures in place of a default made by a factory."""
    __slots__ = ()

    def __repr__(self) -> str:
        return "<factory>"


_FACTORY = _Factory()


class FieldSpec:
    """A field as its class body declares it: its codec, default and default factory."""

    __slots__ = ("codec", "default", "default_factory", "name", "annotation")

    def __init__(self, codec, default=MISSING, default_factory=MISSING) -> None:
        if default is not MISSING and default_factory is not MISSING:
            raise ValueError("cannot specify both default and default_factory")
        self.codec = codec
        self.default = default
        self.default_factory = default_factory
        self.name = ""
        self.annotation = None

    @property
    def has_default(self) -> bool:
        return self.default is not MISSING or self.default_factory is not MISSING


def _plural(names):
    quoted = [f"'{n}'" for n in names]
    if len(quoted) == 1:
        return quoted[0]
    if len(quoted) == 2:
        return f"{quoted[0]} and {quoted[1]}"
    return ", ".join(quoted[:-1]) + f", and {quoted[-1]}"


def _bind(cls, args, kwargs):
    """The field values of a constructor call, as the constructor of a dataclass binds them."""
    specs = cls._field_specs
    qual = f"{cls.__qualname__}.__init__()"
    positional = 0 if cls._kw_only else len(specs)
    if len(args) > positional:
        required = sum(1 for s in specs[:positional] if not s.has_default)
        takes = (f"{required + 1} to {positional + 1} positional arguments" if required < positional
                 else f"{positional + 1} positional argument{'s' if positional else ''}")
        raise TypeError(f"{qual} takes {takes} but {len(args) + 1} were given")
    values = list(args)
    missing = []
    for spec in specs[len(args):]:
        if spec.name in kwargs:
            values.append(kwargs.pop(spec.name))
        elif spec.default is not MISSING:
            values.append(spec.default)
        elif spec.default_factory is not MISSING:
            values.append(spec.default_factory())
        else:
            values.append(None)
            missing.append(spec.name)
    if kwargs:
        name = next(iter(kwargs))
        if name in cls._field_names:
            raise TypeError(f"{qual} got multiple values for argument '{name}'")
        raise TypeError(f"{qual} got an unexpected keyword argument '{name}'")
    if missing:
        kind = "keyword-only" if cls._kw_only else "positional"
        raise TypeError(f"{qual} missing {len(missing)} required {kind} argument{'s' if len(missing) > 1 else ''}: "
                        f"{_plural(missing)}")
    return values


def _make_init(cls):
    setters = cls._setters
    count = len(setters)
    positional = not cls._kw_only

    def __init__(self, *args, **kwargs):
        if positional and not kwargs and len(args) == count:
            for setter, value in zip(setters, args):
                setter(self, value)
            return
        for setter, value in zip(setters, _bind(cls, args, kwargs)):
            setter(self, value)

    __init__.__qualname__ = f"{cls.__qualname__}.__init__"
    return __init__


_repr_running = set()


def _repr(self):
    key = (id(self), get_ident())
    if key in _repr_running:
        return "..."
    _repr_running.add(key)
    try:
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self._field_names)
    finally:
        _repr_running.discard(key)
    return f"{type(self).__qualname__}({fields})"


def _values(self):
    return tuple([getattr(self, name) for name in self._field_names])


def _eq(self, other):
    if other.__class__ is self.__class__:
        return _values(self) == _values(other)
    return NotImplemented


def _frozen_hash(self):
    return hash(_values(self))


def _frozen_setattr(self, name, value):
    from dataclasses import FrozenInstanceError
    raise FrozenInstanceError(f"cannot assign to field '{name}'")


def _frozen_delattr(self, name):
    from dataclasses import FrozenInstanceError
    raise FrozenInstanceError(f"cannot delete field '{name}'")


def _getstate(self):
    return [getattr(self, name) for name in self._field_names]


def _setstate(self, state):
    for setter, value in zip(self._setters, state):
        setter(self, value)


class _DataclassDescription:
    """``__dataclass_fields__`` and ``__dataclass_params__``, built on first
    access from an equivalent dataclass (so that ``dataclasses`` finds exactly
    what it would have made itself) and then kept in the class."""

    def __init__(self, attribute: str) -> None:
        self.attribute = attribute

    def __get__(self, instance, owner):
        import dataclasses
        namespace = {"__annotations__": {}, "__module__": owner.__module__, "__qualname__": owner.__qualname__}
        for spec in owner._field_specs:
            namespace["__annotations__"][spec.name] = spec.annotation
            options = {"metadata": {"wire": spec.codec}}
            if spec.default is not MISSING:
                options["default"] = spec.default
            elif spec.default_factory is not MISSING:
                options["default_factory"] = spec.default_factory
            namespace[spec.name] = dataclasses.field(**options)
        twin = dataclasses.dataclass(type(owner.__name__, (), namespace), frozen=owner._frozen,
                                     kw_only=owner._kw_only)
        type.__setattr__(owner, "__dataclass_fields__", twin.__dataclass_fields__)
        type.__setattr__(owner, "__dataclass_params__", twin.__dataclass_params__)
        return getattr(owner, self.attribute)


class _Signature:
    """``__signature__`` of a record class: its constructor's parameters."""

    def __get__(self, instance, owner):
        if instance is not None:
            raise AttributeError("__signature__")
        import inspect
        kind = inspect.Parameter.KEYWORD_ONLY if owner._kw_only else inspect.Parameter.POSITIONAL_OR_KEYWORD
        parameters = []
        for spec in owner._field_specs:
            default = spec.default if spec.default is not MISSING else (
                _FACTORY if spec.default_factory is not MISSING else inspect.Parameter.empty)
            parameters.append(inspect.Parameter(spec.name, kind, default=default, annotation=spec.annotation))
        return inspect.Signature(parameters, return_annotation=None)


class LazyDoc:
    """A class's ``__doc__`` worked out on first access: ``resolve(cls, own)``
    gives the text of the class and the texts of its members by name (an
    enumeration's), from the class's own text `own`; when it fails or gives
    None, the class keeps its own text."""

    def __init__(self, own, resolve) -> None:
        self.own = own
        self.resolve = resolve
        self.texts = None  # (class text, {member name: text}) once resolved

    def __get__(self, instance, owner):
        texts = self.texts
        if texts is None:
            try:
                texts = self.resolve(owner, self.own)
            except Exception:
                texts = None  # no library, or no item: the class's own text
            texts = self.texts = texts or (self.own, {})
        if instance is not None and texts[1]:
            name = getattr(instance, "_name_", None)
            if name in texts[1]:
                return texts[1][name]
        return texts[0]


def make_record(cls: type, kw_only: bool = False, frozen: bool = False) -> type:
    """The record class of `cls`, whose body declares the fields: a new class
    with the same name, bases and members, its fields in ``__slots__``."""
    annotations = cls.__dict__.get("__annotations__", {})
    namespace = {k: v for k, v in cls.__dict__.items() if k not in ("__dict__", "__weakref__")}
    namespace["__qualname__"] = cls.__qualname__
    specs = []
    for name, annotation in annotations.items():
        spec = namespace.pop(name, MISSING)
        if not isinstance(spec, FieldSpec):
            raise TypeError(f"{cls.__name__}.{name} must be declared with wire()")
        spec.name = name
        spec.annotation = annotation
        specs.append(spec)
    if not kw_only:
        seen_default = False
        for spec in specs:
            if spec.has_default:
                seen_default = True
            elif seen_default:
                raise TypeError(f"non-default argument '{spec.name}' follows default argument")
    names = tuple(spec.name for spec in specs)
    weakrefs = any(hasattr(base, "__weakref__") for base in cls.__bases__)
    namespace["__slots__"] = names + (() if weakrefs else ("__weakref__",))
    new = type(cls)(cls.__name__, cls.__bases__, namespace)
    new._field_specs = tuple(specs)
    new._field_names = names
    new._setters = tuple(new.__dict__[name].__set__ for name in names)
    new._kw_only = kw_only
    new._frozen = frozen
    new.__match_args__ = () if kw_only else names
    new.__init__ = _make_init(new)
    new.__repr__ = _repr
    new.__eq__ = _eq
    new.__hash__ = _frozen_hash if frozen else None
    if frozen:
        new.__setattr__ = _frozen_setattr
        new.__delattr__ = _frozen_delattr
    new.__getstate__ = _getstate
    new.__setstate__ = _setstate
    new.__dataclass_fields__ = _DataclassDescription("__dataclass_fields__")
    new.__dataclass_params__ = _DataclassDescription("__dataclass_params__")
    new.__signature__ = _Signature()
    return new


def new_record(cls: type, values) -> object:
    """An instance of a record class with its field values in order, without
    the constructor's checks (for decoded values)."""
    obj = object.__new__(cls)
    for setter, value in zip(cls._setters, values):
        setter(obj, value)
    return obj
